// Writes the seed files of the structured fuzz target into a folder:
//   qv_fuzz_cla_make_seeds tests/fuzz/corpus-structured
#include "StructuredSeeds.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

// Returns 2 for wrong arguments, 1 when the seeds cannot be made or written, and 0 otherwise. The
// first failed file ends the run, and files written before it stay in the folder.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    const std::vector<QVFuzz::SeedFile> aSeeds = QVFuzz::MakeStructuredSeeds(folder);
    if (aSeeds.empty()) {
        std::fprintf(stderr, "a writer step failed\n");
        return 1;
    }
    for (const QVFuzz::SeedFile& seed : aSeeds) {
        std::ofstream out(folder / seed.m_strName, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(seed.m_aBytes.data()), static_cast<std::streamsize>(seed.m_aBytes.size()));
        // Closing before the test flushes the buffer, so a write that fails only at the flush is
        // reported too.
        out.close();
        if (!out) {
            std::fprintf(stderr, "cannot write %s\n", seed.m_strName.c_str());
            return 1;
        }
    }
    std::printf("%zu seeds in %s\n", aSeeds.size(), folder.string().c_str());
    return 0;
}
