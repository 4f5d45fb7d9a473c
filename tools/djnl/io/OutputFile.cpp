#include "io/OutputFile.h"

#include "io/OsReason.h"

#include <ProgramPlatform.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace Djnl::Tool {

namespace {
std::string ErrnoText(int nErrno) { return nErrno != 0 ? ErrnoReason(nErrno) : "write failed"; }

// Why a file could not be made at the path: a missing folder is said as
// such (as demo says it), not as the OS's "no such file".
std::string CreateErrorText(int nErrno, const std::filesystem::path& path) {
    std::error_code ec;
    const std::filesystem::path pathFolder = path.parent_path().empty() ? "." : path.parent_path();
    if (nErrno == ENOENT && !std::filesystem::is_directory(pathFolder, ec)) return "no such folder";
    return ErrnoText(nErrno);
}

// Links followed at most, as the OS follows them (SYMLOOP_MAX is 40 on Linux).
constexpr int g_nMaxLinks = 40;

// The file a path stands for: a symbolic link there is followed to the
// path it names, link after link, so that a rename replaces that file and
// leaves the link a link. The end may not exist yet (a dangling link names
// the file to be made). A path that is no link is itself.
bool FollowLinks(const std::filesystem::path& path, std::filesystem::path* pTarget, std::string* pstrError) {
    std::filesystem::path target = path;
    for (int n = 0; n <= g_nMaxLinks; ++n) {
        std::error_code ec;
        if (std::filesystem::symlink_status(target, ec).type() != std::filesystem::file_type::symlink) {
            *pTarget = target;
            return true;
        }
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec) {
            *pstrError = ErrorCodeReason(ec);
            return false;
        }
        // A relative link is relative to the folder that holds it.
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    *pstrError = ErrorCodeReason(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    return false;
}

// Gives the new file the permission bits of the file it is to replace (see
// Plat::CopyPermissionBits).
bool TakePermissions(const std::filesystem::path& pathTarget, const std::filesystem::path& pathNew,
                     std::string* pstrError) {
    std::error_code ec;
    if (Plat::CopyPermissionBits(pathTarget, pathNew, &ec)) return true;
    *pstrError = ErrorCodeReason(ec);
    return false;
}

// What is at the path (no link: FollowLinks went past them) decides how it
// is written. A regular file, or nothing yet, is replaced by a rename. A
// character device or a FIFO is written into, as the shell's `>` writes
// into it: a rename would put a regular file in its place (as root, over
// /dev/null too), and its reader or driver expects the text itself. A
// block device holds a file system or a disk's data, which no text is
// meant to overwrite, and a socket cannot be opened as a file: both are
// refused. What cannot be looked at goes the way of a file, whose create
// then says why.
enum class Target { eFile, eStream, eRefused };

Target TargetKind(const std::filesystem::path& path, std::string* pstrError) {
    using std::filesystem::file_type;
    std::error_code ec;
    switch (std::filesystem::symlink_status(path, ec).type()) {
        case file_type::character:
        case file_type::fifo: return Target::eStream;
        case file_type::block: *pstrError = "is a block device, not a file to write text into"; return Target::eRefused;
        case file_type::socket: *pstrError = "is a socket, not a file to write text into"; return Target::eRefused;
        case file_type::directory: *pstrError = "is a folder"; return Target::eRefused;
        default: return Target::eFile;
    }
}
}  // namespace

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

std::FILE* OutputFile::CreateTemporary(const std::filesystem::path& path, std::filesystem::path* pTemporary,
                                       int* pnErrno) {
    // Enough for any number of leftovers a person would leave; the bound
    // keeps a folder that refuses every name from looping.
    constexpr int nMaxAttempts = 100;
    const std::filesystem::path pathFirst = TemporaryPathFor(path);
    for (int n = 0; n < nMaxAttempts; ++n) {
        std::filesystem::path pathTry = pathFirst;
        if (n > 0) pathTry += "-" + std::to_string(n);
        // Kept before the file exists: an interrupt between the create and
        // the keeping would leave it behind. Removing a path not yet there
        // does nothing.
        static_cast<void>(Plat::RemoveOnInterrupt(pathTry));
        std::FILE* pFile = Plat::OpenStream(pathTry, Plat::StreamMode::eCreateNew, pnErrno);
        if (pFile != nullptr) {
            *pTemporary = pathTry;
            return pFile;
        }
        Plat::KeepOnInterrupt(pathTry);
        if (*pnErrno != EEXIST) break;
    }
    return nullptr;
}

OutputFile::~OutputFile() {
    if (!m_bCommitted) Abandon();
}

bool OutputFile::Open(const std::filesystem::path& path, std::string* pstrError, bool bDirect) {
    Abandon();
    std::error_code ecStatus;
    if (std::filesystem::is_directory(path, ecStatus)) {
        *pstrError = "is a folder";
        return false;
    }
    m_path = path;
    if (bDirect) return OpenStream(path, pstrError);
    if (!FollowLinks(path, &m_path, pstrError)) return false;
    switch (TargetKind(m_path, pstrError)) {
        case Target::eFile: break;
        case Target::eStream: return OpenStream(m_path, pstrError);
        case Target::eRefused: return false;
    }
    // New: never truncate or follow what is already there.
    int nErrno = 0;
    m_pFile = CreateTemporary(m_path, &m_pathTemporary, &nErrno);
    if (m_pFile == nullptr) {
        *pstrError = CreateErrorText(nErrno, m_path);
        return false;
    }
    // Before a byte is written: the text is never readable by more than
    // the file it replaces.
    if (!TakePermissions(m_path, m_pathTemporary, pstrError)) {
        Abandon();
        return false;
    }
    return true;
}

bool OutputFile::OpenStream(const std::filesystem::path& path, std::string* pstrError) {
    int nErrno = 0;
    m_pFile = Plat::OpenStream(path, Plat::StreamMode::eReplace, &nErrno);
    if (m_pFile == nullptr) {
        *pstrError = CreateErrorText(nErrno, path);
        return false;
    }
    m_bDirect = true;
    return true;
}

void OutputFile::Write(std::string_view str) {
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
    if (std::fflush(m_pFile) != 0 && !m_bFailed) {
        m_bFailed = true;
        m_nErrno = errno;
    }
    errno = 0;
    const int nClose = std::fclose(m_pFile);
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
    std::filesystem::rename(m_pathTemporary, m_path, ec);
    if (ec) {
        *pstrError = ErrorCodeReason(ec);
        Abandon();
        return false;
    }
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
    if (!m_pathTemporary.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_pathTemporary, ec);
        Plat::KeepOnInterrupt(m_pathTemporary);
        m_pathTemporary.clear();
    }
}

}  // namespace Djnl::Tool
