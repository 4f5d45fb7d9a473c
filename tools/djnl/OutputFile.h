// Where a command writes its text: standard output, or a file that appears
// at its path only once it is complete.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace Djnl::Tool {

// For a path, the text goes to a temporary file beside it (same folder, so
// the final rename stays on one file system) that Commit renames over the
// path. Until then the path keeps what it held; an object destroyed without
// a successful Commit removes the temporary file, and so does an interrupt
// that ends the process (Plat::RemoveOnInterrupt), so a failed or
// interrupted command leaves no partial output behind. A symbolic link at
// the path is followed to what it names (which may not exist yet): that is
// replaced, beside it, and the link stays a link. The new file has the
// permission bits of the file it replaces. A rename puts a new file at the
// path: other hard links to the old one keep the old text. A character
// device or a FIFO at the path (or where its links lead) is never
// replaced: the text is written into it, as the shell's `>` would, and
// its type, owner and permissions stay; a block device or a socket there
// is refused.
class OutputFile {
public:
    OutputFile() = default;  // standard output
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Creates the temporary file for the path. False with *pstrError set
    // when it cannot be created (a missing folder, no access, a folder at
    // the path). With bDirect the path itself is written from the start
    // (for output that grows while it is read, as --follow writes it):
    // what was flushed stays there whatever ends the process.
    [[nodiscard]] bool Open(const std::filesystem::path& path, std::string* pstrError, bool bDirect = false);
    // Writes are buffered; the first failure is kept and reported by Commit.
    void Write(std::string_view str);
    // Hands what was written so far to the OS; a failure is kept for Commit.
    void Flush();
    // Flushes and closes, then renames the temporary file over the path;
    // for standard output flushes it. False with *pstrError set when any
    // write, the flush, the close or the rename failed.
    [[nodiscard]] bool Commit(std::string* pstrError);

    // The temporary file used for a path (exposed for tests).
    static std::filesystem::path TemporaryPathFor(const std::filesystem::path& path);
    // Creates a new temporary file for the path, kept for removal on an
    // interrupt from before it exists (Plat::RemoveOnInterrupt; the caller
    // takes it off again). A name that a run killed earlier left behind (the
    // OS reuses process ids) is passed over: TemporaryPathFor, then "-1",
    // "-2" ... after it. Null with *pnErrno when it cannot be made.
    static std::FILE* CreateTemporary(const std::filesystem::path& path, std::filesystem::path* pTemporary,
                                      int* pnErrno);

private:
    // The path itself opened for writing (m_bDirect).
    [[nodiscard]] bool OpenStream(const std::filesystem::path& path, std::string* pstrError);
    void Abandon();

    std::FILE* m_pFile = nullptr;  // null: standard output
    std::filesystem::path m_path;
    std::filesystem::path m_pathTemporary;
    bool m_bFailed = false;
    int m_nErrno = 0;  // errno of the first failed write
    bool m_bCommitted = false;
    bool m_bDirect = false;  // the path itself is written, no rename
};

}  // namespace Djnl::Tool
