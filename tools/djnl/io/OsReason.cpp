/*
 * Reduces errno values, std::error_code objects and OS error numbers to one table of short
 * phrases, so a failure reads the same whichever call met it. Codes with no errno equivalent keep
 * their own category's text. Two probes find a reason by trying the open or create itself.
 */
#include "io/OsReason.h"

#include "io/LogOpen.h"
#include "io/OutputFile.h"

#include <ProgramPlatform.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Djnl::Tool {

std::string ErrnoReason(int nErrno) {
    switch (nErrno) {
        case 0: return "failed";
        case EACCES:
        case EPERM: return "permission denied";
        case ENOENT: return "no such file";
        case EISDIR: return "is a folder";
        case ENOTDIR: return "a part of the path is no folder";
        case EROFS: return "read-only file system";
        case ENOSPC: return "no space left on the device";
        case ENXIO:
        case ENODEV: return "not a regular file";
        default: break;
    }
    // The first letter is lowered because the text follows a colon in messages; the unsigned char
    // cast keeps tolower defined for negative char values.
    std::string str = std::strerror(nErrno);
    if (!str.empty()) str[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(str[0])));
    return str;
}

std::string ErrorCodeReason(const std::error_code& ec) {
    // Maps a system code to its errno equivalent where one exists: Windows error 5 becomes EACCES,
    // hence "permission denied".
    const std::error_condition condition = ec.default_error_condition();
    if (condition.category() == std::generic_category()) return ErrnoReason(condition.value());
    std::string str = ec.message();
    if (!str.empty()) str[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(str[0])));
    return str;
}

std::string OsErrorReason(int nOsError) {
    return nOsError == 0 ? ErrnoReason(0) : ErrorCodeReason(Plat::OsErrorCode(nOsError));
}

std::string FailureReason(QVClaStatus eStatus, int nOsError) {
    return nOsError != 0 ? OsErrorReason(nOsError) : StatusReason(eStatus);
}

std::string ReadOpenReason(const std::filesystem::path& path) {
    int nErrno = 0;
    std::FILE* pFile = Plat::OpenStream(path, Plat::StreamMode::eRead, &nErrno);
    if (pFile == nullptr) return ErrnoReason(nErrno);
    // Only the open was asked about.
    static_cast<void>(std::fclose(pFile));
    return std::string();
}

std::string CreateReason(const std::filesystem::path& path) {
    // The target itself is not touched: for "out/x.csv" in process 42 the probe is
    // "out/.x.csv.tmp42".
    const std::filesystem::path pathProbe = OutputFile::TemporaryPathFor(path);
    int nErrno = 0;
    std::FILE* pFile = Plat::OpenStream(pathProbe, Plat::StreamMode::eCreateNew, &nErrno);
    if (pFile == nullptr) return ErrnoReason(nErrno);
    static_cast<void>(std::fclose(pFile));
    std::error_code ec;
    // The create has already given the answer, so a failed removal is ignored, not thrown.
    std::filesystem::remove(pathProbe, ec);
    return std::string();
}

}  // namespace Djnl::Tool
