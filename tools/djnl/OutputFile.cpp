/*
 * Sends text to standard output, straight into a file, or into a temporary file that is renamed
 * over the target. Open picks the file modes; without it a null m_pFile means stdout. Write and
 * Flush keep only the first failure and its errno, and Commit reports it. Abandon is the shared
 * clean-up for a reopened, failed or uncommitted output.
 */
#include "OutputFile.h"

#include "OsReason.h"

#include <Platform.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace Djnl::Tool {

namespace {
// Callers set errno to 0 before the stdio call, so 0 here means the call failed without giving a
// reason.
std::string ErrnoText(int nErrno) { return nErrno != 0 ? ErrnoReason(nErrno) : "write failed"; }
}  // namespace

// For "out.svg" in process 42 this gives ".out.svg.tmp42" in the same folder.
std::filesystem::path OutputFile::TemporaryPathFor(const std::filesystem::path& path) {
    // Hidden, named after the target and this process, so that two runs on
    // one target do not share a temporary file.
    std::filesystem::path name = ".";
    name += path.filename();
    name += ".tmp" + std::to_string(Plat::ProcessId());
    std::filesystem::path pathTemporary = path;
    pathTemporary.replace_filename(name);
    return pathTemporary;
}

OutputFile::~OutputFile() {
    if (!m_bCommitted) Abandon();
}

bool OutputFile::Open(const std::filesystem::path& path, std::string* pstrError, bool bDirect) {
    // Drops a file still open from an earlier Open, along with its temporary file.
    Abandon();
    std::error_code ecStatus;
    if (std::filesystem::is_directory(path, ecStatus)) {
        *pstrError = "is a folder";
        return false;
    }
    m_path = path;
    if (bDirect) {
        errno = 0;
#if defined(_WIN32)
        m_pFile = _wfopen(path.c_str(), L"wb");
#else
        m_pFile = std::fopen(path.c_str(), "wb");
#endif
        if (m_pFile == nullptr) {
            *pstrError = ErrnoText(errno);
            return false;
        }
        m_bDirect = true;
        return true;
    }
    m_pathTemporary = TemporaryPathFor(path);
    // Armed before the file exists: an interrupt between the create and the
    // arming would leave the file behind. Removing a path not yet created
    // does nothing.
    static_cast<void>(Plat::RemoveOnInterrupt(m_pathTemporary));
    // New: never truncate or follow what is already there.
    int nErrno = 0;
    m_pFile = Plat::CreateNewStream(m_pathTemporary, &nErrno);
    if (m_pFile == nullptr) {
        // Nothing was created, so the path is disarmed and cleared; otherwise Abandon would later
        // remove a file this object does not own.
        Plat::KeepOnInterrupt(m_pathTemporary);
        *pstrError = ErrnoText(nErrno);
        m_pathTemporary.clear();
        return false;
    }
    return true;
}

void OutputFile::Write(std::string_view str) {
    // After a failure later text is dropped, so the first errno is not overwritten and no text
    // follows a gap.
    if (m_bFailed || str.empty()) return;
    std::FILE* pFile = m_pFile != nullptr ? m_pFile : stdout;
    errno = 0;
    if (std::fwrite(str.data(), 1, str.size(), pFile) != str.size()) {
        m_bFailed = true;
        m_nErrno = errno;
    }
}

bool OutputFile::Commit(std::string* pstrError) {
    if (m_pFile == nullptr) {
        errno = 0;
        if (std::fflush(stdout) != 0 && !m_bFailed) {
            m_bFailed = true;
            m_nErrno = errno;
        }
        if (m_bFailed) {
            *pstrError = ErrnoText(m_nErrno);
            return false;
        }
        m_bCommitted = true;
        return true;
    }
    errno = 0;
    // The flush runs even after a failed write, but its error is recorded only if it is the first.
    if (std::fflush(m_pFile) != 0 && !m_bFailed) {
        m_bFailed = true;
        m_nErrno = errno;
    }
    errno = 0;
    const int nClose = std::fclose(m_pFile);
    // fclose ends the stream even when it fails, so the pointer is cleared at once; Abandon would
    // otherwise close it a second time.
    m_pFile = nullptr;
    if (nClose != 0 && !m_bFailed) {
        m_bFailed = true;
        m_nErrno = errno;
    }
    if (m_bFailed) {
        *pstrError = ErrnoText(m_nErrno);
        Abandon();
        return false;
    }
    if (m_bDirect) {
        m_bCommitted = true;
        return true;
    }
    std::error_code ec;
    // Comes after the close, so the target is replaced only when all the text was handed over
    // without error. If the rename fails, the temporary file is removed.
    std::filesystem::rename(m_pathTemporary, m_path, ec);
    if (ec) {
        *pstrError = ErrorCodeReason(ec);
        Abandon();
        return false;
    }
    // Disarmed only after the rename, so an interrupt before it still removes the temporary file.
    Plat::KeepOnInterrupt(m_pathTemporary);
    m_pathTemporary.clear();
    m_bCommitted = true;
    return true;
}

void OutputFile::Flush() {
    if (m_bFailed) return;
    std::FILE* pFile = m_pFile != nullptr ? m_pFile : stdout;
    errno = 0;
    if (std::fflush(pFile) != 0) {
        m_bFailed = true;
        m_nErrno = errno;
    }
}

void OutputFile::Abandon() {
    if (m_pFile != nullptr) {
        // The file is thrown away; its close result does not matter.
        static_cast<void>(std::fclose(m_pFile));
        m_pFile = nullptr;
    }
    // Empty in direct mode, so text already written to the path itself stays there.
    if (!m_pathTemporary.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_pathTemporary, ec);
        Plat::KeepOnInterrupt(m_pathTemporary);
        m_pathTemporary.clear();
    }
}

}  // namespace Djnl::Tool
