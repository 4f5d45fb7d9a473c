// docs/djnl.md's "Text forms of `djnl dump`" states what the tool writes:
// its column table names the CSV header's columns in order, the header line
// it shows is the tool's, and its table of doubles is what the tool's
// formatting gives for each value, in CSV and in JSON Lines.
#include "text/DumpLine.h"
#include "text/TextFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {
using namespace Djnl::Tool;

std::vector<std::string> DocLines() {
    std::ifstream in(QV_FORMAT_DOC, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot open " << QV_FORMAT_DOC;
    std::vector<std::string> aLines;
    for (std::string str; std::getline(in, str);) aLines.push_back(str);
    return aLines;
}

// The cells of a Markdown table row, trimmed, without the outer bars.
std::vector<std::string> Cells(const std::string& strLine) {
    std::vector<std::string> aCells;
    std::istringstream in(strLine.substr(1));
    for (std::string str; std::getline(in, str, '|');) {
        const size_t nBegin = str.find_first_not_of(' ');
        const size_t nEnd = str.find_last_not_of(' ');
        aCells.push_back(nBegin == std::string::npos ? std::string() : str.substr(nBegin, nEnd - nBegin + 1));
    }
    return aCells;
}

std::string Unquoted(const std::string& strCell) {
    return strCell.size() >= 2 && strCell.front() == '`' && strCell.back() == '`' ? strCell.substr(1, strCell.size() - 2)
                                                                                   : strCell;
}

// The rows of the table whose header line is strHeader (separator skipped).
std::vector<std::vector<std::string>> Table(const std::vector<std::string>& aLines, const std::string& strHeader) {
    std::vector<std::vector<std::string>> aRows;
    size_t nAt = 0;
    while (nAt < aLines.size() && aLines[nAt] != strHeader) ++nAt;
    EXPECT_LT(nAt, aLines.size()) << "no table headed " << strHeader;
    for (nAt += 2; nAt < aLines.size() && !aLines[nAt].empty() && aLines[nAt][0] == '|'; ++nAt) {
        aRows.push_back(Cells(aLines[nAt]));
    }
    return aRows;
}

TEST(DumpFormatDoc, ColumnTableAndHeaderLineAreTheToolsHeader) {
    const std::vector<std::string> aLines = DocLines();
    std::string strHeader = DumpLine(DumpFormat::eCsv).Header();
    ASSERT_FALSE(strHeader.empty());
    ASSERT_EQ(strHeader.back(), '\n');
    strHeader.pop_back();

    std::string strNames;
    int nNumber = 0;
    for (const std::vector<std::string>& aRow : Table(aLines, "| # | CSV column / JSON member | From | Text |")) {
        ASSERT_GE(aRow.size(), 2u);
        EXPECT_EQ(aRow[0], std::to_string(++nNumber)) << "columns numbered in order";
        strNames += (strNames.empty() ? "" : ",") + Unquoted(aRow[1]);
    }
    EXPECT_EQ(strNames, strHeader);
    bool bShown = false;
    for (const std::string& str : aLines) bShown = bShown || str == strHeader;
    EXPECT_TRUE(bShown) << "the document shows the header line " << strHeader;
}

TEST(DumpFormatDoc, DoublesTableIsWhatTheToolWrites) {
    constexpr double dInf = std::numeric_limits<double>::infinity();
    const double dNan = std::numeric_limits<double>::quiet_NaN();
    // Each label of the document's first column and the doubles it stands for.
    const std::map<std::string, std::vector<double>> values = {
        {"NaN (either sign)", {dNan, -dNan}},
        {"+∞", {dInf}},
        {"-∞", {-dInf}},
        {"-0.0", {-0.0}},
        {"0.0", {0.0}},
        {"21.0", {21.0}},
        {"1e300", {1e300}},
        {"2.5e-7", {2.5e-7}},
    };
    size_t nRows = 0;
    for (const std::vector<std::string>& aRow : Table(DocLines(), "| `m_dValue` | CSV | JSON Lines |")) {
        ASSERT_EQ(aRow.size(), 3u);
        const auto it = values.find(aRow[0]);
        ASSERT_NE(it, values.end()) << "the test knows no value for the row " << aRow[0];
        ++nRows;
        for (const double d : it->second) {
            EXPECT_EQ(FormatDouble(d), Unquoted(aRow[1])) << aRow[0] << " (sign bit " << std::signbit(d) << ")";
            EXPECT_EQ(JsonDouble(d), Unquoted(aRow[2])) << aRow[0] << " (sign bit " << std::signbit(d) << ")";
        }
    }
    EXPECT_EQ(nRows, values.size()) << "every value of the test has its row";
}

}  // namespace
