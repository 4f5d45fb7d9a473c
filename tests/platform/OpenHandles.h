// What a platform test starts from: the native platform and a folder of
// the test's own (NativeFolder), and, for tests that leave the closing to
// the fixture, the handles it opened, closed when the test ends
// (OpenHandles).
#pragma once

#include "Platform.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace QVTest {

class NativeFolder : public ::testing::Test {
protected:
    explicit NativeFolder(const std::string& strFolder) : m_dir(strFolder), m_file(m_dir.File("archive.bin")) {}

    // A handle the test closes itself.
    Plat::FileHandle MustOpenWrite(const std::filesystem::path& path) {
        Plat::FileHandle hFile = Plat::g_hInvalidFile;
        Plat::OsError error;
        EXPECT_TRUE(m_platform.OpenWrite(path, &hFile, &error)) << error.m_pszCall << " " << error.m_nCode;
        return hFile;
    }

    Plat::Platform& m_platform = Plat::Native();
    TempDir m_dir;
    std::filesystem::path m_file;
};

class OpenHandles : public NativeFolder {
protected:
    explicit OpenHandles(const std::string& strFolder) : NativeFolder(strFolder) {}
    ~OpenHandles() override {
        for (const Plat::FileHandle hFile : m_ahOpen) {
            m_platform.Close(hFile);
        }
    }

    Plat::FileHandle OpenWrite(const std::filesystem::path& path) {
        Plat::FileHandle hFile = Plat::g_hInvalidFile;
        Plat::OsError error;
        EXPECT_TRUE(m_platform.OpenWrite(path, &hFile, &error)) << error.m_pszCall << " " << error.m_nCode;
        m_ahOpen.push_back(hFile);
        return hFile;
    }

    Plat::FileHandle OpenRead(const std::filesystem::path& path) {
        Plat::FileHandle hFile = Plat::g_hInvalidFile;
        Plat::OsError error;
        EXPECT_TRUE(m_platform.OpenRead(path, &hFile, &error)) << error.m_pszCall << " " << error.m_nCode;
        m_ahOpen.push_back(hFile);
        return hFile;
    }

    // Closes now (and not again at the end).
    void Close(Plat::FileHandle hFile) {
        m_platform.Close(hFile);
        for (Plat::FileHandle& hOpen : m_ahOpen) {
            if (hOpen == hFile) {
                hOpen = Plat::g_hInvalidFile;
            }
        }
    }

    std::vector<Plat::FileHandle> m_ahOpen;
};

}  // namespace QVTest
