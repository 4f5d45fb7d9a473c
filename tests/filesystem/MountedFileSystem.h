// A small real file system mounted for one test at a fresh folder, and
// gone again (unmounted, its loop device detached, its image deleted) when
// the object goes, however the test ends short of a kill of the test
// program itself.
//
// Needs root and the tools (mount, umount; losetup and mkfs.<type> for
// image-backed kinds): without them, or where this machine refuses to
// mount (a container without the right), the object reports why, so the
// test can skip. Linux only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>

namespace QVTest {

enum class FileSystemKind {
    eTmpfs,  // memory-backed, size=... option
    eExt4,   // an image file on a loop device
    eBtrfs,  // an image file on a loop device; copy-on-write
    eXfs,    // an image file on a loop device (at least 300 MiB)
};

const char* FileSystemName(FileSystemKind eKind);

class MountedFileSystem {
public:
    // Makes a file system of nBytes (tmpfs: its size limit; others: the
    // image size) and mounts it at a new folder under work, which must
    // outlive this object; the image lies in work too.
    MountedFileSystem(FileSystemKind eKind, const std::filesystem::path& work, uint64_t nBytes);
    ~MountedFileSystem();
    MountedFileSystem(const MountedFileSystem&) = delete;
    MountedFileSystem& operator=(const MountedFileSystem&) = delete;

    bool IsMounted() const { return m_bMounted; }
    // Why the file system is not there: empty when it is mounted. With
    // IsUnavailable() the machine cannot do it (skip), else a step that
    // should have worked failed.
    const std::string& Problem() const { return m_strProblem; }
    bool IsUnavailable() const { return m_bUnavailable; }
    const std::filesystem::path& Root() const { return m_root; }

private:
    void Mount(FileSystemKind eKind, const std::filesystem::path& work, uint64_t nBytes);
    void Unavailable(const std::string& strWhy);
    void Failed(const std::string& strWhy);

    bool m_bMounted = false;
    bool m_bUnavailable = false;
    std::string m_strProblem;
    std::filesystem::path m_root;   // the mount point
    std::filesystem::path m_image;  // empty for tmpfs
    std::string m_strLoopDevice;    // /dev/loopN while attached
};

// Runs a program (looked up in PATH, then /usr/sbin and /sbin) with its
// arguments and no shell; its exit code (-1 when it could not run or ended
// by a signal), stdout and stderr together in *pstrOutput.
int RunTool(const std::string& strProgram, const std::initializer_list<std::string>& aArgs,
            std::string* pstrOutput);

// The full path of a program as RunTool finds it; empty when absent.
std::string FindTool(const std::string& strProgram);

}  // namespace QVTest
