// A fresh, empty folder for one test under the system temp folder, removed
// with everything in it when the object goes. Header-only, so any suite can
// use it without linking qv_test_support.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace QVTest {

class TempDir {
public:
    // label shows in the folder's name, to tell leftovers of a crashed run.
    explicit TempDir(const std::string& label = "test") {
        std::error_code error;
        const std::filesystem::path base = std::filesystem::temp_directory_path(error);
        if (error) {
            Die("no temp folder", error);
        }
        std::random_device device;
        std::mt19937_64 random(
            (static_cast<uint64_t>(device()) << 32) ^ static_cast<uint64_t>(device()) ^
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
        // create_directory is false for an existing folder, so two processes
        // (or tests run in parallel) never share one.
        for (int nTry = 0; nTry < 100; ++nTry) {
            std::filesystem::path candidate = base / ("qv-" + label + "-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, error)) {
                m_path = std::move(candidate);
                return;
            }
            if (error) {
                Die("cannot create a temp folder", error);
            }
        }
        Die("no unique temp folder name", std::error_code());
    }

    ~TempDir() {
        std::error_code error;
        std::filesystem::remove_all(m_path, error);  // best effort: a test must not fail here
    }

    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    // A path inside the folder; nothing is created.
    std::filesystem::path File(const std::string& name) const { return m_path / name; }

private:
    [[noreturn]] static void Die(const char* pszWhat, const std::error_code& error) {
        std::fprintf(stderr, "TempDir: %s: %s\n", pszWhat, error.message().c_str());
        std::abort();
    }

    std::filesystem::path m_path;
};

}  // namespace QVTest
