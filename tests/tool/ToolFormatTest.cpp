// The text rules of the djnl tool: number, time, CSV, JSON and XML forms,
// time bins and the all-or-nothing output file.
#include "text/DumpLine.h"
#include "text/IsoTime.h"
#include "LogSchema.h"
#include "io/OutputFile.h"
#include "text/TextFormat.h"
#include "plot/Timeline.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {
using namespace Djnl::Tool;

constexpr double g_dInf = std::numeric_limits<double>::infinity();
constexpr double g_dNaN = std::numeric_limits<double>::quiet_NaN();

// Both forms give the shortest digits that read back, so 0.1 stays 0.1. They part where JSON needs
// it: 3.0 is "3" plain but "3.0" in JSON, to be read as a float, and NaN and the infinities become
// quoted strings because JSON has no number for them.
TEST(ToolTextFormat, DoublesInPlainAndJsonForm) {
    struct Case {
        double m_d;
        const char* m_pszPlain;
        const char* m_pszJson;
    };
    const Case aCases[] = {
        {0.1, "0.1", "0.1"},
        {3.0, "3", "3.0"},
        {-0.0, "-0", "-0.0"},
        {1e300, "1e+300", "1e+300"},
        {5e-324, "5e-324", "5e-324"},
        {-2.5, "-2.5", "-2.5"},
        {g_dNaN, "NaN", "\"NaN\""},
        {g_dInf, "Infinity", "\"Infinity\""},
        {-g_dInf, "-Infinity", "\"-Infinity\""},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszPlain);
        EXPECT_EQ(FormatDouble(c.m_d), c.m_pszPlain);
        EXPECT_EQ(JsonDouble(c.m_d), c.m_pszJson);
    }
}

TEST(ToolTextFormat, DoublesReadBackBitForBit) {
    // The seed is fixed, so a failure comes back with the same patterns on the next run. Random
    // bits rather than random values reach the very small and very large exponents evenly.
    std::mt19937_64 random(20261223);
    for (int i = 0; i < 20000; ++i) {
        uint64_t nBits = random();
        double d = 0;
        std::memcpy(&d, &nBits, sizeof d);
        // NaN and the infinities have no digits to read back, and a NaN's payload bits would be
        // lost in the text.
        if (!std::isfinite(d)) continue;
        const std::string str = FormatDouble(d);
        SCOPED_TRACE(str);
        const double dBack = std::strtod(str.c_str(), nullptr);
        uint64_t nBack = 0;
        std::memcpy(&nBack, &dBack, sizeof nBack);
        // Bits are compared, not values, because -0.0 == 0.0 holds for doubles and would hide a
        // lost sign.
        ASSERT_EQ(nBack, nBits);
        // The JSON form is the same number, and always reads as a float.
        EXPECT_EQ(nlohmann::json::parse(JsonDouble(d)).get<double>(), d);
        // The parser takes digits without a point or exponent as an integer, so a whole number
        // printed as "3" would fail here while the value check above still passed.
        EXPECT_TRUE(nlohmann::json::parse(JsonDouble(d)).is_number_float());
    }
}

TEST(ToolTextFormat, SecondsAreExactForEveryCount) {
    struct Case {
        int64_t m_ll;
        const char* m_psz;
    };
    // The count must not pass through a double, whose 53 bits cannot hold the nineteen digits of
    // the extremes. For -1 the whole part is zero, so the sign has to be written apart from it.
    // The int64_t minimum has no positive counterpart, so simply negating it would overflow.
    const Case aCases[] = {
        {0, "0.000000000"},
        {-1, "-0.000000001"},
        {1, "0.000000001"},
        {1500000000, "1.500000000"},
        {-1000000000, "-1.000000000"},
        {std::numeric_limits<int64_t>::max(), "9223372036.854775807"},
        {std::numeric_limits<int64_t>::min(), "-9223372036.854775808"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_psz);
        EXPECT_EQ(FormatSeconds(c.m_ll), c.m_psz);
    }
}

TEST(ToolIsoTime, KnownInstants) {
    struct Case {
        int64_t m_ll;
        const char* m_psz;
    };
    // The fraction appears with no, three, six or nine digits, whichever is the fewest that is
    // exact: 250000000 gives .250, 1000 gives .000001 and -1 needs all nine. Counts before the
    // epoch round down to the earlier second, so -1 falls in the last second of 1969 and not in
    // 1970. The year 2000 has a 29 February, being divisible by 400.
    const Case aCases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {-1, "1969-12-31T23:59:59.999999999Z"},
        {1000, "1970-01-01T00:00:00.000001Z"},
        {250000000, "1970-01-01T00:00:00.250Z"},
        {951782400LL * 1000000000, "2000-02-29T00:00:00Z"},
        {1709210096789000000, "2024-02-29T12:34:56.789Z"},
        {-2208988800LL * 1000000000, "1900-01-01T00:00:00Z"},
        {std::numeric_limits<int64_t>::max(), "2262-04-11T23:47:16.854775807Z"},
        {std::numeric_limits<int64_t>::min(), "1677-09-21T00:12:43.145224192Z"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_psz);
        EXPECT_EQ(FormatIsoUtc(c.m_ll), c.m_psz);
    }
}

// Every midnight the count can hold, against a calendar counted day by day.
TEST(ToolIsoTime, EveryDayOfTheRangeAgainstACountedCalendar) {
    constexpr int64_t llDay = 86400LL * 1000000000;
    const auto IsLeap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    // The month runs from 1 to 12, hence the m - 1 into the table.
    const auto DaysIn = [&](int64_t y, int m) {
        static const int anDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        return m == 2 && IsLeap(y) ? 29 : anDays[m - 1];
    };
    // Backwards from the epoch, then forwards.
    for (const int nDirection : {-1, 1}) {
        // The calendar starts again at the epoch for each direction, so day 0 is checked twice. It
        // then moves one day after each comparison and must stay in step with llDays.
        int64_t y = 1970;
        int m = 1;
        int d = 1;
        // The margin of one day keeps the product within int64_t whenever the condition is
        // evaluated: 106750 is the last day count that passes, and 106751 * llDay, which ends the
        // loop, still fits.
        for (int64_t llDays = 0; llDays * llDay <= std::numeric_limits<int64_t>::max() - llDay &&
                                 llDays * llDay >= std::numeric_limits<int64_t>::min() + llDay;
             ++llDays) {
            char aExpected[32];
            std::snprintf(aExpected, sizeof aExpected, "%04lld-%02d-%02dT00:00:00Z", static_cast<long long>(y), m, d);
            ASSERT_EQ(FormatIsoUtc(nDirection * llDays * llDay), aExpected) << "day " << nDirection * llDays;
            if (nDirection > 0) {
                // The length is asked for the month being left, before m changes: 28 February 2000
                // goes to 29, and the next step to 30 exceeds DaysIn and becomes 1 March.
                if (++d > DaysIn(y, m)) {
                    d = 1;
                    if (++m > 12) {
                        m = 1;
                        ++y;
                    }
                }
            } else if (--d < 1) {
                // Month and year must move back before DaysIn is asked, since the new day is the
                // last one of the earlier month. From 1970-01-01 the day drops to 0, the month to
                // 0 and then 12, the year to 1969, and the day becomes 31.
                if (--m < 1) {
                    m = 12;
                    --y;
                }
                d = DaysIn(y, m);
            }
        }
    }
}

TEST(ToolTextFormat, CsvFieldsQuoteOnlyWhatNeedsIt) {
    // A comma, a quote, a line feed or a carriage return puts the field in quotes, and quotes
    // inside it are doubled. An empty field stays empty, without quotes.
    const std::pair<const char*, const char*> aCases[] = {
        {"abc", "abc"},     {"", ""},           {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"two\nlines", "\"two\nlines\""}, {"cr\r", "\"cr\r\""},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(CsvField(c.first), c.second);
    }
}

TEST(ToolTextFormat, JsonStringsEscapeQuotesAndControls) {
    const std::string str = std::string("a\"b\\c\n\x01", 7);
    const std::string strJson = JsonString(str);
    EXPECT_EQ(strJson, "\"a\\\"b\\\\c\\n\\u0001\"");
    EXPECT_EQ(nlohmann::json::parse(strJson).get<std::string>(), str);
}

TEST(ToolTextFormat, XmlEscapeKeepsDocumentsWellFormed) {
    // Well-formed UTF-8 passes through unchanged. A control character that XML 1.0 does not allow
    // becomes a question mark, but a tab is allowed and stays. In a malformed sequence each byte
    // gets its own question mark, so the three bytes of a surrogate give three.
    const std::pair<std::string, std::string> aCases[] = {
        {"a<b&c>\"d'", "a&lt;b&amp;c&gt;&quot;d&apos;"},
        {"tab\tok", "tab\tok"},
        {std::string("nul\x01"), "nul?"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\xFF", "?"},                    // no lead byte
        {"\xE2\x82", "??"},               // cut short
        {"\xC0\xAF", "??"},               // overlong
        {"\xED\xA0\x80", "???"},          // surrogate
        {"\xF4\x90\x80\x80", "????"},     // above U+10FFFF
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(XmlEscape(c.first), c.second);
    }
}

TEST(ToolLogSchema, WideNamesBecomeUtf8) {
    EXPECT_EQ(WideToUtf8(L"Time"), "Time");
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xE9))), "\xC3\xA9");
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x20AC))), "\xE2\x82\xAC");
    // Where wchar_t has 16 bits these casts would cut the values, 0x1F600 to 0xF600, so the
    // four-byte form and the value above U+10FFFF are tested only with a 32-bit wchar_t.
    if constexpr (sizeof(wchar_t) == 4) {
        EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x1F600))), "\xF0\x9F\x98\x80");
        EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0x110000))), "\xEF\xBF\xBD");
    }
    // A surrogate on its own is no character at either width of wchar_t, so it becomes U+FFFD, the
    // replacement character.
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

TEST(ToolTimeline, BinsCoverTheClosedWindow) {
    // Each bin is 10 / 400 = 0.025 wide, so 2.03 lies 1.2 widths in and falls in bin 1.
    const TimeBins bins(2.0, 12.0, 400);
    EXPECT_EQ(bins.BinOf(2.0), 0u);
    // The upper end belongs to the window. Plain division gives 10 / 0.025 = 400, one past the
    // last bin, so the result has to be held at 399. The value just below 12 can round up to the
    // same quotient.
    EXPECT_EQ(bins.BinOf(12.0), 399u);
    EXPECT_EQ(bins.BinOf(std::nextafter(12.0, 0.0)), 399u);
    EXPECT_EQ(bins.BinOf(2.03), 1u);
    EXPECT_FALSE(bins.BinOf(std::nextafter(2.0, 0.0)));
    EXPECT_FALSE(bins.BinOf(std::nextafter(12.0, 13.0)));
    // A NaN compares false with both ends, so a test written as "below or above" would let it
    // through to the division.
    EXPECT_FALSE(bins.BinOf(g_dNaN));
    EXPECT_FALSE(bins.BinOf(-g_dInf));
    size_t nLast = 0;
    for (int i = 0; i <= 100000; ++i) {
        const double d = 2.0 + 10.0 * i / 100000.0;
        const std::optional<size_t> nBin = bins.BinOf(d);
        ASSERT_TRUE(nBin) << d;
        ASSERT_GE(*nBin, nLast) << d;
        // BinOf and BinStart must agree in spite of rounding: a time never lies before the start
        // of its own bin. With 0.0001 between samples, about 250 of them fall in each bin, which
        // brings many close to an edge.
        ASSERT_LE(bins.BinStart(*nBin), d) << d;
        nLast = *nBin;
    }
    // A window without width gets one second, so there is no division by zero.
    const TimeBins point(5.0, 5.0, 10);
    EXPECT_EQ(point.To(), 6.0);
    EXPECT_EQ(point.BinOf(5.0), 0u);
}

TEST(ToolTimeline, AxisTicksAreRoundAndInsideTheWindow) {
    struct Case {
        double m_dFrom, m_dTo;
        double m_dStep;
    };
    // The expected steps are 1, 2 or 5 times a power of ten, the first one that is not below an
    // eighth of the window: 10 / 8 = 1.25 gives 2, and 123456 / 8 = 15432 gives 20000.
    const Case aCases[] = {{0, 10, 2}, {0, 1, 0.2}, {-5, 5, 2}, {0.3, 0.7, 0.05}, {0, 123456, 20000}, {0, 1e-6, 2e-7}};
    for (const Case& c : aCases) {
        SCOPED_TRACE(std::to_string(c.m_dFrom) + " .. " + std::to_string(c.m_dTo));
        const std::vector<double> adTicks = AxisTicks(c.m_dFrom, c.m_dTo, 8);
        ASSERT_GE(adTicks.size(), 2u);
        EXPECT_LE(adTicks.size(), 12u);
        for (size_t i = 0; i < adTicks.size(); ++i) {
            // A millionth of a step is allowed at both ends and between neighbours, because steps
            // such as 0.2 or 0.05 have no exact double.
            EXPECT_GE(adTicks[i], c.m_dFrom - c.m_dStep * 1e-6);
            EXPECT_LE(adTicks[i], c.m_dTo + c.m_dStep * 1e-6);
            if (i > 0) {
                EXPECT_NEAR(adTicks[i] - adTicks[i - 1], c.m_dStep, c.m_dStep * 1e-6);
            }
        }
    }
    // A window without width, or with a NaN end, gives no ticks instead of a step of zero or a
    // loop that cannot end.
    EXPECT_TRUE(AxisTicks(1, 1, 8).empty());
    EXPECT_TRUE(AxisTicks(0, g_dNaN, 8).empty());
}

TEST(ToolTimeline, SvgHasOneLanePerDeviceAndEscapesText) {
    Timeline timeline;
    timeline.m_strTitle = "log <a&b>";
    timeline.m_Bins = TimeBins(0.0, 10.0, g_nTimelineBins);
    for (int i = 0; i < 3; ++i) {
        TimelineLane lane;
        lane.m_strLabel = "device " + std::to_string(i);
        lane.m_strDevice = std::to_string(i);
        // Both count arrays get one entry per bin of m_Bins, and the totals below repeat the sums
        // of the arrays by hand: 3 commands in bin 5 and 1 signal in the last bin.
        lane.m_anCommands.assign(g_nTimelineBins, 0);
        lane.m_anSignals.assign(g_nTimelineBins, 0);
        lane.m_anCommands[5] = 3;
        lane.m_anSignals[g_nTimelineBins - 1] = 1;
        lane.m_nCommands = 3;
        lane.m_nSignals = 1;
        timeline.m_aLanes.push_back(lane);
    }
    const std::string strSvg = RenderTimelineSvg(timeline);
    size_t nLanes = 0;
    for (size_t n = strSvg.find("class=\"lane\""); n != std::string::npos; n = strSvg.find("class=\"lane\"", n + 1)) {
        ++nLanes;
    }
    EXPECT_EQ(nLanes, 3u);
    EXPECT_NE(strSvg.find("log &lt;a&amp;b&gt;"), std::string::npos);
    EXPECT_EQ(strSvg.find("<a&b>"), std::string::npos);
    // The attributes are searched as one string, so their order and spacing in the SVG are part of
    // what this test fixes.
    EXPECT_NE(strSvg.find("data-device=\"2\" data-commands=\"3\" data-signals=\"1\""), std::string::npos);
    // A mark per non-empty bin, two pixels wide, at its bin's place: the
    // commands of bin 5 and the signals of the last bin, in every lane.
    const auto Count = [&strSvg](const std::string& str) {
        size_t n = 0;
        for (size_t nAt = strSvg.find(str); nAt != std::string::npos; nAt = strSvg.find(str, nAt + 1)) ++n;
        return n;
    };
    // Three lanes with one command mark and one signal mark each make six.
    EXPECT_EQ(Count("h2v11h-2z"), 6u);
    // At two pixels a bin, x = 160 for bin 5 puts bin 0 at 150, and 948 is 150 + 2 * 399, the last
    // of 400 bins. Another bin count or left margin changes these numbers. The space after the
    // number keeps a longer one, such as 1600, from matching.
    EXPECT_EQ(Count("M160 "), 3u);
    EXPECT_EQ(Count("M948 "), 3u);
}

// Fills each value slot with something different whatever the type says, so a test can tell which
// slot was chosen for the value and still check the raw slots. The command id keeps its default,
// which the CSV test below expects as -1.
QVDjnlEvent SignalEvent(int32_t nType, bool bValid) {
    QVDjnlEvent event;
    event.m_tdTime = QVCmnTimeDiff(1500000000);
    event.m_nDeviceId = 4;
    event.m_nSignalId = 9;
    event.m_SignalValue.m_bValid = bValid;
    event.m_SignalValue.m_nType = nType;
    event.m_SignalValue.m_bValue = true;
    event.m_SignalValue.m_llValue = std::numeric_limits<int64_t>::min();
    event.m_SignalValue.m_dValue = -g_dInf;
    event.m_SignalValue.m_tdValue = QVCmnTimeDiff(2500000000);
    return event;
}

TEST(ToolDumpLine, JsonLinesAreTypedAndParse) {
    const DumpLine row(DumpFormat::eJsonLines);
    EXPECT_EQ(row.Header(), "");
    const struct {
        int32_t m_nType;
        bool m_bValid;
        nlohmann::json m_value;
    } aCases[] = {
        {0, true, true},
        {1, true, std::numeric_limits<int64_t>::min()},
        {2, true, "-Infinity"},
        {3, true, 2.5},
        {3, false, nullptr},
        {17, true, nullptr},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(std::to_string(c.m_nType) + (c.m_bValid ? " valid" : " not valid"));
        const std::string strLine = row.Line(7, SignalEvent(c.m_nType, c.m_bValid));
        ASSERT_EQ(strLine.back(), '\n');
        // The first line feed must be the one at the end, as a reader of JSON lines splits the
        // output there.
        ASSERT_EQ(strLine.find('\n'), strLine.size() - 1);
        const nlohmann::json json = nlohmann::json::parse(strLine);
        EXPECT_EQ(json["index"], 7);
        EXPECT_EQ(json["time_s"], 1.5);
        EXPECT_EQ(json["time_ns"], 1500000000);
        EXPECT_EQ(json["kind"], "signal");
        EXPECT_EQ(json["value"], c.m_value);
        EXPECT_EQ(json["value_int"], std::numeric_limits<int64_t>::min());
        EXPECT_EQ(json["value_double"], "-Infinity");
        EXPECT_EQ(json["value_duration_ns"], 2500000000);
        // The count catches a field added or dropped without this test. It equals the number of
        // fields in the CSV line checked below.
        EXPECT_EQ(json.size(), 15u);
    }
    // An event with nothing set: no time, no value.
    const nlohmann::json json = nlohmann::json::parse(row.Line(0, QVDjnlEvent()));
    EXPECT_TRUE(json["time_s"].is_null());
    // The raw count of a time that was never set is -1. It stays visible here while time_s turns
    // it into null.
    EXPECT_EQ(json["time_ns"], -1);
    EXPECT_EQ(json["kind"], "neither");
    EXPECT_EQ(json["valid"], false);
}

TEST(ToolDumpLine, CsvLinesMatchTheHeader) {
    const DumpLine row(DumpFormat::eCsv);
    const auto Fields = [](const std::string& strLine) {
        size_t n = 1;
        // Counting commas works only while no field holds a quoted comma, which is so for the
        // events used here.
        for (const char c : strLine) n += c == ',' ? 1 : 0;
        return n;
    };
    const std::string strHeader = row.Header();
    for (const int32_t nType : {-1, 0, 1, 2, 3}) {
        SCOPED_TRACE(nType);
        const std::string strLine = row.Line(3, SignalEvent(nType, true));
        EXPECT_EQ(Fields(strLine), Fields(strHeader)) << strLine;
    }
    EXPECT_EQ(row.Line(3, SignalEvent(3, true)),
              "3,1.500000000,1500000000,4,signal,true,-1,9,2.500000000,true,3,true,-9223372036854775808,-Infinity,"
              "2500000000\n");
}

// Gives each test an empty folder of its own, named after the test. The tests count the files in
// it to see whether OutputFile leaves a temporary file behind, so anything else put there changes
// the expected numbers.
class ToolOutputFile : public ::testing::Test {
protected:
    void SetUp() override {
        m_pathFolder = std::filesystem::temp_directory_path() /
                       ("djnl-output-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown may have left the folder with files in it, which would
        // upset the counts.
        std::filesystem::remove_all(m_pathFolder);
        std::filesystem::create_directories(m_pathFolder);
        m_pathTarget = m_pathFolder / "out.csv";
    }
    void TearDown() override { std::filesystem::remove_all(m_pathFolder); }

    // The stream is a temporary, so it is flushed and closed before the function returns and the
    // text is on disk for the next step. An existing file is emptied first but keeps its
    // permission bits.
    void WriteTarget(const std::string& str) { std::ofstream(m_pathTarget, std::ios::binary) << str; }
    // A target that is missing or cannot be opened reads as an empty string, not as an error.
    std::string ReadTarget() const {
        std::ifstream stream(m_pathTarget, std::ios::binary);
        std::stringstream buffer;
        buffer << stream.rdbuf();
        return buffer.str();
    }
    size_t FilesInFolder() const {
        size_t n = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(m_pathFolder)) ++n;
        return n;
    }

    std::filesystem::path m_pathFolder;
    std::filesystem::path m_pathTarget;
};

TEST_F(ToolOutputFile, CommitReplacesTheTargetAtOnce) {
    WriteTarget("old");
    OutputFile output;
    std::string strError;
    ASSERT_TRUE(output.Open(m_pathTarget, &strError)) << strError;
    output.Write("new ");
    EXPECT_EQ(ReadTarget(), "old");  // nothing shows before the commit
    output.Write("text");
    ASSERT_TRUE(output.Commit(&strError)) << strError;
    EXPECT_EQ(ReadTarget(), "new text");
    EXPECT_EQ(FilesInFolder(), 1u);
}

TEST_F(ToolOutputFile, WithoutCommitNothingChanges) {
    WriteTarget("old");
    {
        OutputFile output;
        std::string strError;
        ASSERT_TRUE(output.Open(m_pathTarget, &strError)) << strError;
        output.Write("partial");
        // The target and the temporary file beside it. The block ends without a commit, so the
        // destructor has to remove the second one.
        EXPECT_EQ(FilesInFolder(), 2u);
    }
    EXPECT_EQ(ReadTarget(), "old");
    EXPECT_EQ(FilesInFolder(), 1u);
}

// Temporary files a killed run left under this process's names (ids are
// reused) are passed over and left as they are.
TEST_F(ToolOutputFile, LeftoverTemporaryFilesArePassedOver) {
    WriteTarget("old");
    // This is the first name Open tries, and "-1" at its end makes the next. With both taken, Open
    // has to go on to a further name.
    const std::filesystem::path pathFirst = OutputFile::TemporaryPathFor(m_pathTarget);
    std::filesystem::path pathSecond = pathFirst;
    pathSecond += "-1";
    for (const std::filesystem::path& path : {pathFirst, pathSecond}) {
        std::ofstream(path, std::ios::binary) << "left by a killed run";
    }
    OutputFile output;
    std::string strError;
    ASSERT_TRUE(output.Open(m_pathTarget, &strError)) << strError;
    output.Write("new");
    ASSERT_TRUE(output.Commit(&strError)) << strError;
    EXPECT_EQ(ReadTarget(), "new");
    EXPECT_EQ(FilesInFolder(), 3u) << "the leftovers stay";
    for (const std::filesystem::path& path : {pathFirst, pathSecond}) {
        std::ifstream stream(path, std::ios::binary);
        std::stringstream buffer;
        buffer << stream.rdbuf();
        EXPECT_EQ(buffer.str(), "left by a killed run");
    }
}

#if !defined(_WIN32)
std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream buffer;
    buffer << stream.rdbuf();
    return buffer.str();
}

// Every name under a folder, sub-folders included, relative to it.
std::vector<std::string> NamesUnder(const std::filesystem::path& pathFolder) {
    std::vector<std::string> aNames;
    // The iterator does not enter folders through symbolic links, so a link is listed under its
    // own name and not followed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pathFolder)) {
        // The relative path is worked out from the text alone. std::filesystem::relative would
        // resolve links and report the name of what they point to.
        aNames.push_back(entry.path().lexically_relative(pathFolder).generic_string());
    }
    // Folders are read in no particular order, and the callers compare whole lists.
    std::sort(aNames.begin(), aNames.end());
    return aNames;
}
#endif

// A private (or read-only) file stays so when it is replaced, and the
// text is never open to more than the target while it is being written.
TEST_F(ToolOutputFile, TheReplacedFileKeepsItsPermissionBits) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows keeps a read-only attribute only, and refuses to rename over such a file";
#else
    using std::filesystem::perms;
    for (const perms eMode : {perms(0600), perms(0640), perms(0644), perms(0444), perms(0755), perms(0)}) {
        SCOPED_TRACE(static_cast<int>(eMode));
        WriteTarget("old");
        // The mode is set after the text is written, since 0444 and 0 would refuse the write for
        // an ordinary user.
        std::filesystem::permissions(m_pathTarget, eMode, std::filesystem::perm_options::replace);
        OutputFile output;
        std::string strError;
        ASSERT_TRUE(output.Open(m_pathTarget, &strError)) << strError;
        const std::filesystem::path pathTemporary = OutputFile::TemporaryPathFor(m_pathTarget);
        // Checked before the first Write, so the bits must already be in place when Open returns.
        // No leftovers exist here, so the temporary file has the first name. Later writes still
        // work with mode 0, as access is checked when a file is opened.
        EXPECT_EQ(std::filesystem::status(pathTemporary).permissions() & perms::all, eMode);
        output.Write("new");
        ASSERT_TRUE(output.Commit(&strError)) << strError;
        EXPECT_EQ(std::filesystem::status(m_pathTarget).permissions() & perms::all, eMode);
        // Makes the file readable for ReadTarget after modes such as 0, and writable for
        // WriteTarget in the next pass.
        std::filesystem::permissions(m_pathTarget, perms(0600), std::filesystem::perm_options::replace);
        EXPECT_EQ(ReadTarget(), "new");
        EXPECT_EQ(FilesInFolder(), 1u);
    }
#endif
}

// The output path is a symbolic link: what it names (at the end of a
// chain of links, or not there yet) is replaced beside itself, and the
// link stays a link.
TEST_F(ToolOutputFile, ASymbolicLinkStaysALinkAndWhatItNamesIsReplaced) {
#if defined(_WIN32)
    GTEST_SKIP() << "symbolic links need a privilege on Windows";
#else
    const std::filesystem::path pathOther = m_pathFolder / "other";
    std::filesystem::create_directories(pathOther);
    struct Case {
        const char* m_pszName;
        std::vector<std::pair<std::string, std::filesystem::path>> m_aLinks;  // link (in the folder) -> what it names
        std::filesystem::path m_pathReal;  // the file written, or empty when none may be
        bool m_bRealExists;
    };
    // A relative link is resolved from the folder it lies in, so "other/real.csv" means the one
    // under m_pathFolder whatever the working directory is. In the chain, out.csv leads to hop.csv
    // and that to the real file.
    const Case aCases[] = {
        {"beside", {{"out.csv", "real.csv"}}, m_pathFolder / "real.csv", true},
        {"relative into a folder", {{"out.csv", "other/real.csv"}}, pathOther / "real.csv", true},
        {"absolute", {{"out.csv", pathOther / "real.csv"}}, pathOther / "real.csv", true},
        {"a chain", {{"out.csv", "hop.csv"}, {"hop.csv", "other/real.csv"}}, pathOther / "real.csv", true},
        {"dangling", {{"out.csv", "other/new.csv"}}, pathOther / "new.csv", false},
        {"a loop", {{"out.csv", "out.csv"}}, {}, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        for (const auto& entry : std::filesystem::directory_iterator(m_pathFolder)) {
            // remove takes away a link itself and not what it names. The sub-folder is kept, and
            // its files are cleared separately below.
            if (entry.path() != pathOther) std::filesystem::remove(entry.path());
        }
        for (const auto& entry : std::filesystem::directory_iterator(pathOther)) std::filesystem::remove(entry.path());
        // The first argument is stored as the link's text and need not exist, which is what allows
        // the dangling link and the one that names itself.
        for (const auto& [strLink, pathNamed] : c.m_aLinks) std::filesystem::create_symlink(pathNamed, m_pathFolder / strLink);
        if (c.m_bRealExists) std::ofstream(c.m_pathReal, std::ios::binary) << "old";
        const std::vector<std::string> aBefore = NamesUnder(m_pathFolder);
        OutputFile output;
        std::string strError;
        if (c.m_pathReal.empty()) {
            EXPECT_FALSE(output.Open(m_pathFolder / "out.csv", &strError));
            EXPECT_EQ(strError, "too many levels of symbolic links");
            // A refused Open must leave no temporary file and must not touch the link.
            EXPECT_EQ(NamesUnder(m_pathFolder), aBefore);
            continue;
        }
        ASSERT_TRUE(output.Open(m_pathFolder / "out.csv", &strError)) << strError;
        output.Write("new");
        ASSERT_TRUE(output.Commit(&strError)) << strError;
        EXPECT_EQ(ReadFile(c.m_pathReal), "new");
        for (const auto& [strLink, pathNamed] : c.m_aLinks) {
            EXPECT_TRUE(std::filesystem::is_symlink(m_pathFolder / strLink)) << strLink;
            // The stored text is compared, so a relative link rewritten as an absolute one would
            // fail even if it led to the same file.
            EXPECT_EQ(std::filesystem::read_symlink(m_pathFolder / strLink), pathNamed) << strLink;
        }
        // The names must be the same as before the commit, except that the dangling case gains the
        // file its link names, other/new.csv. The list is sorted again to match NamesUnder.
        std::vector<std::string> aAfter = aBefore;
        if (!c.m_bRealExists) {
            aAfter.push_back(c.m_pathReal.lexically_relative(m_pathFolder).generic_string());
            std::sort(aAfter.begin(), aAfter.end());
        }
        EXPECT_EQ(NamesUnder(m_pathFolder), aAfter) << "no temporary file is left, no link replaced";
    }
#endif
}

TEST_F(ToolOutputFile, MissingFolderFailsWithAReason) {
    OutputFile output;
    std::string strError;
    EXPECT_FALSE(output.Open(m_pathFolder / "missing" / "out.csv", &strError));
    EXPECT_EQ(strError, "no such folder");
    // Zero entries show that Open neither created the missing folder nor left a temporary file one
    // level up.
    EXPECT_EQ(FilesInFolder(), 0u);
}

}  // namespace
