// The seed files of the structured fuzz target: files the library's writer
// makes in each state the format describes (clean close, flushed, a killed
// writer's snapshot, the empty layout) and files put together piece by
// piece for what the writer never makes (unknown type codes, names beyond
// the BMP, no sample features). scripts/fuzz.sh's corpus is these, written
// by qv_fuzz_cla_make_seeds; the replay test also checks them afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace QVFuzz {

struct SeedFile {
    std::string m_strName;  // file name, "valid-..." or "invalid-..."
    std::vector<uint8_t> m_aBytes;
};

// Makes every seed, using folder as scratch space for the writer's files.
// Empty when a writer step failed.
std::vector<SeedFile> MakeStructuredSeeds(const std::filesystem::path& folder);

}  // namespace QVFuzz
