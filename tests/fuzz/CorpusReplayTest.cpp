// Replays the committed seed corpus (and every finding added to it) in
// every build. A seed named valid-* must open as a valid file, invalid-*
// must not; any other name only has to pass without a fault.
#include "ClaOpenTarget.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

TEST(ClaFuzzCorpus, EverySeedOpensSafelyAsExpected) {
    const std::filesystem::path corpus = QV_FUZZ_CORPUS_DIR;
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
    int nSeeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string strName = entry.path().filename().string();
        SCOPED_TRACE(strName);
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> aBytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool bValid = QVFuzz::OpenAndReadAll(aBytes.data(), aBytes.size());
        if (strName.rfind("valid-", 0) == 0) {
            EXPECT_TRUE(bValid);
        } else if (strName.rfind("invalid-", 0) == 0) {
            EXPECT_FALSE(bValid);
        }
        ++nSeeds;
    }
    EXPECT_GE(nSeeds, 6);
}

}  // namespace
