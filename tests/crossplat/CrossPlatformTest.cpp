// The sample log: the committed fixture reads as written on every build,
// the check finds what differs, and file names outside ASCII work through
// std::filesystem::path on every platform.
#include "CrossPlatformLog.h"
#include "TempDir.h"

#include <QVDjnl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::vector<char> Bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

class CrossPlatformTest : public ::testing::Test {
protected:
    QVTest::TempDir m_dir{"crossplat"};
};

// Written once by the library (QVCrossPlatformLog write) and committed: a
// change of the stored form on any build shows here.
TEST_F(CrossPlatformTest, CommittedFixtureReadsAsWritten) {
    const fs::path fixture = fs::path(QV_FIXTURES_DIR) / "sample-v3.djnl";
    const std::vector<char> original = Bytes(fixture);
    ASSERT_FALSE(original.empty()) << fixture;
    // A copy, so that a reader that wrongly writes cannot change the fixture.
    const fs::path copy = m_dir.File("fixture.djnl");
    fs::copy_file(fixture, copy);

    const std::vector<std::string> diffs = QVCross::CheckSampleLog(copy);
    EXPECT_TRUE(diffs.empty()) << Joined(diffs);
    EXPECT_EQ(Bytes(copy), original) << "reading changed the file";
}

TEST_F(CrossPlatformTest, WrittenSampleChecksClean) {
    const fs::path path = m_dir.File("sample.djnl");
    ASSERT_TRUE(QVCross::WriteSampleLog(path));
    const std::vector<std::string> diffs = QVCross::CheckSampleLog(path);
    EXPECT_TRUE(diffs.empty()) << Joined(diffs);
}

TEST_F(CrossPlatformTest, CheckReportsWhatDiffers) {
    // A log with the schema and its defaults only: every file-wide value
    // and the row count differ.
    const fs::path empty = m_dir.File("empty.djnl");
    { QVDjnlDeviceJournalCreator writer(empty); }
    const std::string text = Joined(QVCross::CheckSampleLog(empty));
    EXPECT_NE(text.find("start time invalid"), std::string::npos) << text;
    EXPECT_NE(text.find("0 devices listed"), std::string::npos) << text;
    EXPECT_NE(text.find("0 events, expected"), std::string::npos) << text;

    const fs::path foreign = m_dir.File("foreign.djnl");
    std::ofstream(foreign, std::ios::binary) << "not a log at all";
    EXPECT_EQ(Joined(QVCross::CheckSampleLog(foreign)), "the log does not open\n");
}

// Names are given as UTF-8 through u8path on both platforms: Windows keeps
// them as UTF-16 (a character outside the BMP becomes a surrogate pair),
// Linux as the UTF-8 bytes themselves.
TEST_F(CrossPlatformTest, NonAsciiFileNamesWork) {
    const std::vector<std::string> names = {
        u8"Ger\u00e4t-\u00df-\u00c5.djnl",    // Latin-1 letters
        u8"\u65e5\u672c\u8a9e\u30ed\u30b0.djnl",  // CJK
        u8"\U0001F4C8-chart.djnl",             // outside the BMP
        u8"cafe\u0301-\u0416.djnl",            // a combining accent, Cyrillic
    };
    const fs::path folder = m_dir.Path() / fs::u8path(u8"Ordner-\u00fc-\u6587");
    ASSERT_TRUE(fs::create_directory(folder));
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const fs::path path = folder / fs::u8path(name);
        ASSERT_TRUE(QVCross::WriteSampleLog(path));

        bool bListed = false;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            bListed = bListed || entry.path().filename().u8string() == name;
        }
        EXPECT_TRUE(bListed) << "the folder lists no entry of exactly this name";
        const std::vector<std::string> diffs = QVCross::CheckSampleLog(path);
        EXPECT_TRUE(diffs.empty()) << Joined(diffs);
    }
}

}  // namespace
