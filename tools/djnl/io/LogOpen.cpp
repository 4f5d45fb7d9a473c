/*
 * Finds out why a log cannot be used and puts it in words for standard error. The checks go from
 * outside in: the path first, then the status of the opened archive or reader, then its content
 * type and event count. The problem functions return an empty string when all is well, while the
 * Check functions print the message themselves and return 0 or an exit code. Messages take their
 * file names from Quoted, which depends on one piece of shared state, the path of the standard
 * input copy; it has to be set before a message names that copy.
 */
#include "io/LogOpen.h"

#include "commands/Commands.h"
#include "LogSchema.h"
#include "io/OsReason.h"

#include <cstdio>
#include <system_error>

namespace Djnl::Tool {

namespace {
constexpr uintmax_t g_nArchiveHeaderBytes = 136;  // the column archive's fixed header (docs/format.md)
}  // namespace

// A file too short or without the archive's mark is simply some other file to the user, so both
// get the same words; other states keep the library's text.
std::string StatusReason(QVClaStatus eStatus) {
    switch (eStatus) {
        case QVClaStatus::eTooSmall:
        case QVClaStatus::eBadMagic: return "not a device event log";
        default: return QVClaStatusText(eStatus);
    }
}

std::string PathProblem(const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    // The type is tested before ec because a missing file can set ec as well, and would then get
    // the system's wording. Links are followed, so a link to a regular file passes.
    if (status.type() == std::filesystem::file_type::not_found) return "no such file";
    if (status.type() == std::filesystem::file_type::directory) return "is a folder";
    if (ec) return ErrorCodeReason(ec);
    if (status.type() != std::filesystem::file_type::regular) return "not a regular file";
    return std::string();
}

bool OutputIsTheLog(const std::filesystem::path& output, const std::filesystem::path& log) {
    std::error_code ec;
    // Compares the files themselves, not the spelling, so a link or a relative path to the log is
    // caught as well. An output that does not exist yet makes the call fail, which counts as "not
    // the log".
    if (!std::filesystem::equivalent(output, log, ec) || ec) return false;
    PrintError("djnl: the output " + Quoted(output) + " is the log itself");
    return true;
}

std::string OpenFailureReason(const std::filesystem::path& path, QVClaStatus eStatus, int nOsError) {
    if (eStatus == QVClaStatus::eOpenFailed) {
        // 0 means that the caller has no OS error at hand; the path is then probed for a reason.
        // If that finds none either, the status text at the end is used.
        if (nOsError != 0) return OsErrorReason(nOsError);
        const std::string strReason = ReadOpenReason(path);
        if (!strReason.empty()) return strReason;
    }
    // "Too small" at a whole header's size or more: a sound header whose
    // layout ends past the file, which was cut short.
    std::error_code ec;
    // With eTooSmall, a file of 100 bytes falls through to "not a device event log", one of 200
    // bytes is called cut short. A failed file_size returns the largest value, which would pass
    // the comparison, so ec is tested too.
    if (eStatus == QVClaStatus::eTooSmall && std::filesystem::file_size(path, ec) >= g_nArchiveHeaderBytes && !ec) {
        return "cut short: the file ends inside the layout its header states";
    }
    return StatusReason(eStatus);
}

namespace {
// The reason for a file the column archive library opened, or refused.
std::string ContentProblem(bool bValid, QVClaStatus eStatus, int nOsError, uint16_t nContentType,
                           const std::filesystem::path& path) {
    // Validity comes first, since the content type says something only about a file that was
    // opened.
    if (!bValid) return OpenFailureReason(path, eStatus, nOsError);
    if (nContentType != g_nContentType) {
        return "not a device event log (a column archive of content type " + std::to_string(nContentType) + ")";
    }
    return std::string();
}
}  // namespace

std::string ArchiveProblem(const QVClaFile& file, const std::filesystem::path& path) {
    return ContentProblem(file.IsValid(), file.GetStatus(), file.GetOsError(), file.GetContentInfo().first, path);
}

std::string ReaderProblem(const QVDjnlDeviceJournal& reader, const std::filesystem::path& path) {
    const std::string strProblem = ContentProblem(reader.IsValid(), reader.GetStatus(), reader.GetOsError(),
                                                  reader.GetContentInfo().first, path);
    if (!strProblem.empty()) return strProblem;
    // A count below zero is a failed read even on a valid reader; a log with 0 events has no
    // problem.
    if (reader.GetNrOfEvents() < 0) return "the log cannot be read";
    return std::string();
}

namespace {
std::filesystem::path g_pathStandardInput;  // the copy of standard input, empty when none
}  // namespace

void SetStandardInputCopy(const std::filesystem::path& path) { g_pathStandardInput = path; }

std::string ShownName(const std::filesystem::path& path) {
    // The test for empty keeps an empty path from being taken for standard input when no copy is
    // set.
    if (!g_pathStandardInput.empty() && path == g_pathStandardInput) return "- (standard input)";
    return path.u8string();
}

std::string Quoted(const std::filesystem::path& path) {
    if (!g_pathStandardInput.empty() && path == g_pathStandardInput) return "'-' (standard input)";
    return "'" + path.u8string() + "'";
}

std::string CannotOpenMessage(const std::filesystem::path& path, const std::string& strReason) {
    return "djnl: cannot open " + Quoted(path) + ": " + strReason;
}

// The message is passed as an argument, not as the format, so a percent sign in a file name prints
// as it is.
void PrintError(const std::string& strMessage) {
    // Nothing better can be done when standard error itself fails.
    std::fprintf(stderr, "%s\n", strMessage.c_str());
    std::fflush(stderr);
}

// The caller returns any value other than 0 as its exit code and prints nothing more.
int CheckLogPath(const std::filesystem::path& log) {
    const std::string strProblem = PathProblem(log);
    if (strProblem.empty()) return 0;
    PrintError(CannotOpenMessage(log, strProblem));
    return g_nExitCannotOpen;
}

// The log is judged before the output, so an unreadable log gives g_nExitCannotOpen even if the
// output names the same file. pOutput may be null for a command that writes no file.
int CheckReaderAndOutput(const QVDjnlDeviceJournal& reader, const std::filesystem::path& log,
                         const std::filesystem::path* pOutput) {
    const std::string strProblem = ReaderProblem(reader, log);
    if (!strProblem.empty()) {
        PrintError(CannotOpenMessage(log, strProblem));
        return g_nExitCannotOpen;
    }
    if (pOutput != nullptr && OutputIsTheLog(*pOutput, log)) return g_nExitFailure;
    return 0;
}

}  // namespace Djnl::Tool
