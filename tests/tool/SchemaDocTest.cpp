// docs/format.md holds the schema tables exactly as schema-doc prints them
// from the library's table, and only once.
#include "SchemaDoc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

// Moves on one character after a hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
size_t Occurrences(const std::string& strText, const std::string& strWhat) {
    size_t nCount = 0;
    for (size_t nAt = strText.find(strWhat); nAt != std::string::npos; nAt = strText.find(strWhat, nAt + 1)) ++nCount;
    return nCount;
}

TEST(DjnlSchemaDocTest, FormatDocumentHoldsThePrintedTables) {
    // Binary mode keeps the stored line ends, so a marker followed by "\r\n" does not match
    // strEnd.
    std::ifstream in(QV_FORMAT_DOC, std::ios::binary);
    ASSERT_TRUE(in.good()) << "cannot open " << QV_FORMAT_DOC;
    const std::string strDoc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string strBegin = Djnl::SchemaDoc::g_pszBeginMarker;
    // The newline belongs to the block, because the printed tables are compared with it included.
    const std::string strEnd = std::string(Djnl::SchemaDoc::g_pszEndMarker) + "\n";
    ASSERT_EQ(Occurrences(strDoc, strBegin), 1u) << "the document holds the block once";
    ASSERT_EQ(Occurrences(strDoc, strEnd), 1u);

    const size_t nBegin = strDoc.find(strBegin);
    const size_t nEnd = strDoc.find(strEnd);
    ASSERT_LT(nBegin, nEnd);
    // The block runs from the start of the begin marker through the end marker's newline. With
    // nBegin 100, nEnd 500 and a strEnd of 20 characters, that is 420 characters.
    const std::string strBlock = strDoc.substr(nBegin, nEnd + strEnd.size() - nBegin);
    EXPECT_EQ(strBlock, Djnl::SchemaDoc::SchemaTablesMarkdown())
        << "paste the output of schema-doc between the markers of " << QV_FORMAT_DOC;
}

}  // namespace
