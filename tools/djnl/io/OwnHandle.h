// A handle of the tool's own on the file at a path: no lock, no mapping.
// It tells the file's identity (to see it replaced) and whether a writer
// holds the file's lock, without disturbing a writer or a reader.
#pragma once

#include <ProgramPlatform.h>

#include <filesystem>

namespace Djnl::Tool {

class OwnHandle {
public:
    explicit OwnHandle(const std::filesystem::path& path) {
        if (!Plat::Current().OpenRead(path, &m_hFile, nullptr)) m_hFile = Plat::g_hInvalidFile;
    }
    ~OwnHandle() { Plat::Current().Close(m_hFile); }
    OwnHandle(const OwnHandle&) = delete;
    OwnHandle& operator=(const OwnHandle&) = delete;

    bool IsOpen() const { return m_hFile != Plat::g_hInvalidFile; }
    bool GetId(Plat::FileId* pId) const { return IsOpen() && Plat::GetFileId(m_hFile, pId, nullptr); }
    // A writer holds the file's lock: it is still being written. A failed
    // query counts as no writer.
    bool WriterAtWork() const {
        bool bWriter = false;
        return IsOpen() && Plat::HasOtherWriter(m_hFile, &bWriter, nullptr) && bWriter;
    }

private:
    Plat::FileHandle m_hFile = Plat::g_hInvalidFile;
};

}  // namespace Djnl::Tool
