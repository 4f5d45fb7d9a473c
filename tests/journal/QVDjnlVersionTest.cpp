// The version a program compiles with (QVDjnlVersion.h, written by the
// configure step from the project's version), the version of the library it
// runs with (QVDjnlLibraryVersion, qvdjnl_version), and the versions the
// checkout states by hand where a build cannot write them: the Python
// package's pyproject.toml and the newest heading of CHANGELOG.md.
#include <QVDjnlVersion.h>
#include <qvdjnl_c.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#ifndef QV_SOURCE_DIR
#error "the build defines QV_SOURCE_DIR (the checkout's top folder)"
#endif

namespace {

// The first match of pattern's group 1 in the checkout's file, or "".
std::string FirstMatch(const std::string& strFile, const std::regex& pattern) {
    std::ifstream in(std::string(QV_SOURCE_DIR) + "/" + strFile);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string str = text.str();
    std::smatch match;
    return std::regex_search(str, match, pattern) ? match[1].str() : std::string();
}

}  // namespace

TEST(QVDjnlVersion, MacrosSpellOneVersion) {
    const std::string parts = std::to_string(QVDJNL_VERSION_MAJOR) + "." + std::to_string(QVDJNL_VERSION_MINOR) +
                              "." + std::to_string(QVDJNL_VERSION_PATCH);
    EXPECT_EQ(parts, QVDJNL_VERSION_STRING);
}

TEST(QVDjnlVersion, LibraryAndCInterfaceTellTheHeadersVersion) {
    ASSERT_NE(QVDjnlLibraryVersion(), nullptr);
    EXPECT_STREQ(QVDjnlLibraryVersion(), QVDJNL_VERSION_STRING);
    // The same static string, not merely an equal one.
    EXPECT_EQ(static_cast<const void*>(qvdjnl_version()), static_cast<const void*>(QVDjnlLibraryVersion()));
}

// The files a release edits by hand name the version the build states.
TEST(QVDjnlVersion, HandWrittenVersionsAgree) {
    const struct {
        const char* m_pszFile;
        const char* m_pszPattern;
    } aFiles[] = {
        {"python/pyproject.toml", R"re(\nversion = "([^"]*)")re"},
        {"CHANGELOG.md", R"re(\n## ([0-9][^ \n]*))re"},
    };
    for (const auto& file : aFiles) {
        SCOPED_TRACE(file.m_pszFile);
        EXPECT_EQ(FirstMatch(file.m_pszFile, std::regex(file.m_pszPattern)), QVDjnlLibraryVersion());
    }
}
