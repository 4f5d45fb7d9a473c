#include "MountedFileSystem.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <thread>
#include <vector>

namespace QVTest {

namespace {

// Where root's tools live when PATH lacks them (a non-login shell).
const char* const g_apszToolFolders[] = {"/usr/sbin", "/sbin", "/usr/bin", "/bin"};

// A busy file system (a child's files not yet closed by the kernel) is
// tried again this many times, a tenth of a second apart, before the lazy
// unmount that detaches it at once in any case.
constexpr int g_nUnmountTries = 50;

// The execute bit of a folder only means it may be searched, so access alone would accept a folder
// named like the tool.
bool IsExecutable(const std::filesystem::path& path) {
    return ::access(path.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(path);
}

}  // namespace

const char* FileSystemName(FileSystemKind eKind) {
    switch (eKind) {
        case FileSystemKind::eTmpfs: return "tmpfs";
        case FileSystemKind::eExt4: return "ext4";
        case FileSystemKind::eBtrfs: return "btrfs";
        case FileSystemKind::eXfs: return "xfs";
    }
    return "?";
}

std::string FindTool(const std::string& strProgram) {
    std::vector<std::filesystem::path> aFolders;
    if (const char* pszPath = std::getenv("PATH")) {
        const std::string strPath = pszPath;
        size_t nAt = 0;
        while (nAt <= strPath.size()) {
            // After the last colon find gives npos, and the min turns that into the end of the
            // text. "/a:/b" is cut at 0 to 2 and 3 to 5, then nAt is 6 and the loop ends. Empty
            // entries are skipped.
            const size_t nColon = std::min(strPath.find(':', nAt), strPath.size());
            if (nColon > nAt) aFolders.emplace_back(strPath.substr(nAt, nColon - nAt));
            nAt = nColon + 1;
        }
    }
    for (const char* pszFolder : g_apszToolFolders) aFolders.emplace_back(pszFolder);
    for (const std::filesystem::path& folder : aFolders) {
        const std::filesystem::path candidate = folder / strProgram;
        if (IsExecutable(candidate)) return candidate.string();
    }
    return std::string();
}

int RunTool(const std::string& strProgram, const std::initializer_list<std::string>& aArgs,
            std::string* pstrOutput) {
    pstrOutput->clear();
    const std::string strPath = FindTool(strProgram);
    if (strPath.empty()) {
        *pstrOutput = strProgram + ": not found";
        return -1;
    }
    std::vector<std::string> aStrings{strProgram};
    aStrings.insert(aStrings.end(), aArgs.begin(), aArgs.end());
    std::vector<char*> apszArgv;
    for (std::string& str : aStrings) apszArgv.push_back(str.data());
    apszArgv.push_back(nullptr);

    int anPipe[2];
    if (::pipe2(anPipe, O_CLOEXEC) != 0) {
        *pstrOutput = "pipe failed";
        return -1;
    }
    const pid_t nPid = ::fork();
    if (nPid == 0) {
        ::dup2(anPipe[1], STDOUT_FILENO);
        ::dup2(anPipe[1], STDERR_FILENO);
        // No tool may wait for an answer: standard input is a pipe with no
        // writer, at its end at once (the machine's /dev/null may not be
        // a device).
        int anInput[2];
        if (::pipe(anInput) == 0) {
            ::close(anInput[1]);
            ::dup2(anInput[0], STDIN_FILENO);
        }
        ::execv(strPath.c_str(), apszArgv.data());
        ::_exit(127);
    }
    ::close(anPipe[1]);
    if (nPid < 0) {
        ::close(anPipe[0]);
        *pstrOutput = "fork failed";
        return -1;
    }
    char aBuffer[4096];
    for (;;) {
        const ssize_t nRead = ::read(anPipe[0], aBuffer, sizeof aBuffer);
        if (nRead > 0) {
            pstrOutput->append(aBuffer, static_cast<size_t>(nRead));
        } else if (nRead == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(anPipe[0]);
    int nStatus = 0;
    while (::waitpid(nPid, &nStatus, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(nStatus) ? WEXITSTATUS(nStatus) : -1;
}

MountedFileSystem::MountedFileSystem(FileSystemKind eKind, const std::filesystem::path& work, uint64_t nBytes) {
    Mount(eKind, work, nBytes);
}

void MountedFileSystem::Mount(FileSystemKind eKind, const std::filesystem::path& work, uint64_t nBytes) {
    const std::string strName = FileSystemName(eKind);
    if (::geteuid() != 0) return Unavailable("needs root (mounts a " + strName + ")");
    const bool bImage = eKind != FileSystemKind::eTmpfs;
    const std::string strMkfs = "mkfs." + strName;
    // umount is asked for before anything is mounted, since the destructor depends on it.
    for (const std::string& strTool : {std::string("mount"), std::string("umount"), std::string("losetup"), strMkfs}) {
        if (!bImage && (strTool == "losetup" || strTool == strMkfs)) continue;
        if (FindTool(strTool).empty()) return Unavailable(strTool + " is not installed (scripts/deps.sh native)");
    }

    std::error_code error;
    m_root = work / (strName + "-root");
    // Also false, with no error set, when the folder is already there, so a second object of the
    // same kind in the same work folder stops here.
    if (!std::filesystem::create_directory(m_root, error)) return Failed("cannot create " + m_root.string());
    std::string strOutput;
    const std::string strSize = std::to_string(nBytes);
    if (!bImage) {
        if (RunTool("mount", {"-t", "tmpfs", "-o", "size=" + strSize + ",mode=0755", "tmpfs", m_root.string()},
                    &strOutput) != 0) {
            return Unavailable("mount -t tmpfs refused: " + strOutput);
        }
        m_bMounted = true;
        return;
    }

    // A sparse image: only what mkfs and the test write takes disk space.
    m_image = work / (strName + ".img");
    {
        std::ofstream image(m_image, std::ios::binary);
        if (!image) return Failed("cannot create " + m_image.string());
    }
    std::filesystem::resize_file(m_image, nBytes, error);
    if (error) return Failed("cannot size " + m_image.string() + ": " + error.message());
    // ext4 without blocks kept for root (-m 0): the test runs as root, and
    // space only root may use would not show in statvfs's f_bavail.
    const int nMkfs = eKind == FileSystemKind::eExt4 ? RunTool(strMkfs, {"-q", "-F", "-m", "0", m_image.string()}, &strOutput)
                                                      : RunTool(strMkfs, {"-q", "-f", m_image.string()}, &strOutput);
    // The tool was found and the image is a plain file, so trouble here, such as an nBytes too
    // small for the type, counts as a failure and not as a reason to skip.
    if (nMkfs != 0) return Failed(strMkfs + " failed: " + strOutput);
    if (RunTool("losetup", {"--find", "--show", m_image.string()}, &strOutput) != 0) {
        return Unavailable("no loop device: " + strOutput);
    }
    // Cuts the line end off the printed device name. It is stored before the mount is tried, so
    // that a refused mount still gets its device detached.
    m_strLoopDevice = strOutput.substr(0, strOutput.find('\n'));
    if (RunTool("mount", {"-t", strName, m_strLoopDevice, m_root.string()}, &strOutput) != 0) {
        return Unavailable("mount -t " + strName + " refused: " + strOutput);
    }
    m_bMounted = true;
}

MountedFileSystem::~MountedFileSystem() {
    std::string strOutput;
    if (m_bMounted) {
        bool bUnmounted = false;
        // 50 tries have 49 pauses between them, so a busy mount holds up the destructor for about
        // 5 seconds, plus the time umount itself takes.
        for (int nTry = 0; nTry < g_nUnmountTries && !bUnmounted; ++nTry) {
            if (nTry > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            bUnmounted = RunTool("umount", {m_root.string()}, &strOutput) == 0;
        }
        if (!bUnmounted) RunTool("umount", {"--lazy", m_root.string()}, &strOutput);
    }
    // A loop device still busy after a lazy unmount goes when the last
    // user does (losetup -d sets its autoclear flag).
    if (!m_strLoopDevice.empty()) RunTool("losetup", {"--detach", m_strLoopDevice}, &strOutput);
    // The overloads with an error code report a file system error there instead of throwing out of
    // the destructor.
    std::error_code error;
    if (!m_image.empty()) std::filesystem::remove(m_image, error);
    if (!m_root.empty()) std::filesystem::remove(m_root, error);  // only when empty, i.e. unmounted
}

void MountedFileSystem::Unavailable(const std::string& strWhy) {
    m_bUnavailable = true;
    m_strProblem = strWhy;
}

void MountedFileSystem::Failed(const std::string& strWhy) {
    m_strProblem = strWhy;
}

}  // namespace QVTest
