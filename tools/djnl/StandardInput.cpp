#include "StandardInput.h"

#include "Commands.h"
#include "LogOpen.h"
#include "OsReason.h"
#include "OutputFile.h"

#include <ProgramPlatform.h>

#include <cerrno>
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
    // From here the destructor removes the copy, whatever ends Make.
    m_path = pathCopy;
    // Byte for byte: main made the standard streams binary.
    std::vector<char> aBuffer(1 << 16);
    int nWriteErrno = 0;
    int nReadErrno = 0;
    bool bWritten = true;
    for (;;) {
        errno = 0;
        const size_t nRead = std::fread(aBuffer.data(), 1, aBuffer.size(), stdin);
        if (nRead < aBuffer.size() && std::ferror(stdin) != 0) nReadErrno = errno;
        errno = 0;
        if (nRead > 0 && bWritten && std::fwrite(aBuffer.data(), 1, nRead, pFile) != nRead) {
            bWritten = false;
            nWriteErrno = errno;
        }
        if (nRead < aBuffer.size()) break;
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
        m_bInputUnreadable = true;
        // As for a file that cannot be read: "is a folder", "permission denied" ...
        PrintError("djnl: cannot read standard input" + (nReadErrno != 0 ? ": " + ErrnoReason(nReadErrno) : std::string()));
        return false;
    }
    if (!bWritten) {
        PrintError("djnl: cannot copy standard input: " +
                   (nWriteErrno != 0 ? ErrnoReason(nWriteErrno) : std::string("write failed")));
        return false;
    }
    SetStandardInputCopy(m_path);
    return true;
}

}  // namespace Djnl::Tool
