#include "io/StandardInput.h"

#include "commands/Commands.h"
#include "io/LogOpen.h"
#include "io/OsReason.h"
#include "io/OutputFile.h"

#include <ProgramPlatform.h>
#include <QVClaFile.h>
#include <QVClaStatus.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace Djnl::Tool {

StandardInputCopy::~StandardInputCopy() {
    if (m_path.empty()) return;
    std::error_code ec;
    std::filesystem::remove(m_path, ec);
    Plat::KeepOnInterrupt(m_path);
}

namespace {
// The column archive's fixed header (docs/format.md): the first look at
// the copy is made once it has arrived.
constexpr uint64_t g_nHeaderBytes = 136;

// A failed write of the copy, said with the folder it goes to: a full
// folder for temporary files is the likely cause, and TMPDIR names another.
void PrintCopyFailure(const std::filesystem::path& pathFolder, int nErrno) {
    PrintError("djnl: cannot copy standard input into the folder for temporary files '" + pathFolder.u8string() +
               "': " + (nErrno != 0 ? ErrnoReason(nErrno) : std::string("write failed")));
}
}  // namespace

std::string StandardInputCopy::NoLogReason(bool* pbLayoutSound) const {
    const QVClaFile file(m_path, 0);
    *pbLayoutSound = file.IsValid();
    // A sound header whose layout ends past what has arrived: more to come.
    if (!file.IsValid() && file.GetStatus() == QVClaStatus::eTooSmall) return std::string();
    return ArchiveProblem(file, m_path);
}

bool StandardInputCopy::Make() {
    std::error_code ec;
    const std::filesystem::path pathFolder = std::filesystem::temp_directory_path(ec);
    if (ec) {
        PrintError("djnl: cannot copy standard input: no folder for temporary files: " + ErrorCodeReason(ec));
        return false;
    }
    // One name, hidden and after this process, like a temporary output
    // file. The copy is written at it directly (a rename would only need a
    // second name): it is created new, so nothing that is there already is
    // truncated or followed, and it is opened as a log only once complete;
    // a failed copy is removed, and an interrupt removes it too.
    std::filesystem::path pathCopy;
    int nErrno = 0;
    std::FILE* pFile = OutputFile::CreateTemporary(pathFolder / "djnl-stdin", &pathCopy, &nErrno);
    if (pFile == nullptr) {
        PrintError("djnl: cannot copy standard input: " + ErrnoReason(nErrno));
        return false;
    }
    // From here the destructor removes the copy, whatever ends Make, and
    // messages about it name standard input.
    m_path = pathCopy;
    SetStandardInputCopy(m_path);
    // Byte for byte: main made the standard streams binary.
    std::vector<char> aBuffer(1 << 16);
    uint64_t nCopied = 0;
    uint64_t nNextLook = g_nHeaderBytes;  // where the copy is next opened as a log
    bool bLayoutSound = false;            // a look found the whole layout of a log: no more looks
    int nWriteErrno = 0;
    int nReadErrno = 0;
    bool bWritten = true;
    std::string strNoLog;
    for (;;) {
        // Reads end at the next look, so the header is looked at as soon as
        // it has arrived, however slowly the rest comes.
        size_t nWant = aBuffer.size();
        if (!bLayoutSound && nNextLook - nCopied < nWant) nWant = static_cast<size_t>(nNextLook - nCopied);
        errno = 0;
        const size_t nRead = std::fread(aBuffer.data(), 1, nWant, stdin);
        if (nRead < nWant && std::ferror(stdin) != 0) nReadErrno = errno;
        errno = 0;
        if (nRead > 0 && std::fwrite(aBuffer.data(), 1, nRead, pFile) != nRead) {
            bWritten = false;
            nWriteErrno = errno;
            break;
        }
        nCopied += nRead;
        if (!bLayoutSound && nCopied >= nNextLook) {
            errno = 0;
            if (std::fflush(pFile) != 0) {
                bWritten = false;
                nWriteErrno = errno;
                break;
            }
            strNoLog = NoLogReason(&bLayoutSound);
            if (!strNoLog.empty()) break;
            nNextLook *= 2;
        }
        if (nRead < nWant) break;
    }
    errno = 0;
    if (std::fflush(pFile) != 0 && bWritten) {
        bWritten = false;
        nWriteErrno = errno;
    }
    errno = 0;
    if (std::fclose(pFile) != 0 && bWritten) {
        bWritten = false;
        nWriteErrno = errno;
    }
    if (std::ferror(stdin) != 0) {
        m_bInputRefused = true;
        // As for a file that cannot be read: "is a folder", "permission denied" ...
        PrintError("djnl: cannot read standard input" + (nReadErrno != 0 ? ": " + ErrnoReason(nReadErrno) : std::string()));
        return false;
    }
    if (!strNoLog.empty()) {
        m_bInputRefused = true;
        PrintError(CannotOpenMessage(m_path, strNoLog));
        return false;
    }
    if (!bWritten) {
        PrintCopyFailure(pathFolder, nWriteErrno);
        return false;
    }
    return true;
}

}  // namespace Djnl::Tool
