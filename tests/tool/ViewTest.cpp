// djnl view's data and page: the encodings (base64, little-endian columns,
// JSON and HTML text safe inside the page), the level and budget rules, the
// densest run, and the data of real logs read back against what was written.
#include "TempDir.h"
#include "TrialSeed.h"
#include "view/ViewData.h"
#include "view/ViewJson.h"
#include "view/ViewPage.h"

#include <QVDjnlDeviceJournal.h>
#include <QVDjnlDeviceJournalCreator.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <set>

namespace {
using namespace Djnl::Tool;

constexpr double g_dInf = std::numeric_limits<double>::infinity();
constexpr double g_dNaN = std::numeric_limits<double>::quiet_NaN();

// A literal passed here reaches string_view as a const char*, so its length is taken up to the
// first NUL. Input holding a NUL must come as a sized view.
std::vector<uint8_t> Bytes(std::string_view str) { return std::vector<uint8_t>(str.begin(), str.end()); }

// The bytes of a standard base64 text, decoded independently of Base64.
std::vector<uint8_t> FromBase64(const std::string& str) {
    // A character's position in this string is its 6-bit value: 'A' is 0, '/' is 63. The input may
    // hold just these characters and trailing padding. For another one find returns npos, which
    // the cast turns into 32 one bits instead of a failure.
    const std::string strAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> an;
    uint32_t nBits = 0;
    int nHave = 0;
    // nHave counts the bits taken in but not yet written out, and cycles through 6, 4, 2 and 0 as
    // characters arrive. For "Zg==" the values 25 and 32 join to 1632 with 12 bits; shifting right
    // by 4 gives 102, which is 'f'. The 4 bits left over are filler and are dropped when '=' ends
    // the loop.
    for (const char c : str) {
        if (c == '=') break;
        nBits = (nBits << 6) | static_cast<uint32_t>(strAlphabet.find(c));
        nHave += 6;
        if (nHave >= 8) {
            nHave -= 8;
            // Bits already written stay in the upper part of nBits. The cast to uint8_t cuts them
            // off, so nBits is not cleared between bytes.
            an.push_back(static_cast<uint8_t>(nBits >> nHave));
        }
    }
    return an;
}

TEST(ViewEncoding, Base64OfTheStandardVectorsAndEveryLength) {
    // RFC 4648, section 10.
    const std::pair<const char*, const char*> aCases[] = {
        {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(Base64(Bytes(c.first)), c.second);
    }
    // The column grows by one byte per round, so round i encodes exactly i bytes and all three
    // remainders of the length modulo 3 come up. The bytes run 255, 36, 73 and so on; 37 is odd,
    // so all 256 byte values appear before the first one returns.
    std::vector<uint8_t> an;
    for (int i = 0; i < 300; ++i) {
        SCOPED_TRACE(i);
        const std::string str = Base64(an);
        // FromBase64 stops at '=' or at the end of the text and would accept missing padding, so
        // the length is checked separately.
        EXPECT_EQ(str.size() % 4, 0u);
        EXPECT_EQ(FromBase64(str), an);
        an.push_back(static_cast<uint8_t>(i * 37 + 255));
    }
}

TEST(ViewEncoding, ColumnsAreLittleEndianByteForByte) {
    // The expected bytes are written out by hand, so the test gives the same verdict on a host of
    // either byte order. 0xFFFE shows that the upper byte is not sign-extended or lost: it becomes
    // FE, FF.
    EXPECT_EQ(LittleEndianBytes(std::vector<uint16_t>{0x0102, 0xFFFE}), (std::vector<uint8_t>{0x02, 0x01, 0xFE, 0xFF}));
    EXPECT_EQ(LittleEndianBytes(std::vector<uint32_t>{0x01020304}), (std::vector<uint8_t>{0x04, 0x03, 0x02, 0x01}));
    EXPECT_EQ(LittleEndianBytes(std::vector<int32_t>{-2, INT32_MIN}),
              (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x80}));
    // 1.0 is 0x3FF0000000000000 and -2.0 is 0xC000000000000000, so sign and exponent come last. As
    // 32-bit floats below, 1.0 is 0x3F800000 and -0.5 is 0xBF000000.
    EXPECT_EQ(LittleEndianBytes(std::vector<double>{1.0, -2.0}),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0xC0}));
    EXPECT_EQ(Float32Bytes(std::vector<double>{1.0, -0.5}), (std::vector<uint8_t>{0, 0, 0x80, 0x3F, 0, 0, 0, 0xBF}));
    EXPECT_EQ(LittleEndianBytes(std::vector<uint8_t>{7, 0, 255}), (std::vector<uint8_t>{7, 0, 255}));
}

TEST(ViewEncoding, Float32KeepsFiniteValuesFinite) {
    struct Case {
        double m_d;
        float m_f;
    };
    // A finite double beyond the float range has to stop at FLT_MAX with its sign kept, so that in
    // the column it can't be mistaken for a real infinity; the two infinities stay infinite.
    // 1e-300 lies below the smallest float and becomes 0. 21.066 has no exact float and must round
    // as the literal 21.066f does.
    const Case aCases[] = {
        {0.5, 0.5f},        {1e300, FLT_MAX},  {-1e300, -FLT_MAX}, {DBL_MAX, FLT_MAX},
        {1e-300, 0.0f},     {g_dInf, HUGE_VALF}, {-g_dInf, -HUGE_VALF}, {21.066, 21.066f},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_d);
        EXPECT_EQ(Float32Of(c.m_d), c.m_f);
    }
    // NaN compares unequal to itself, so it can't be a row of the table above, which uses
    // EXPECT_EQ.
    EXPECT_TRUE(std::isnan(Float32Of(g_dNaN)));
}

TEST(ViewEncoding, JsonStringsCannotEndTheScriptAndReadBack) {
    struct Case {
        const char* m_pszName;
        std::string m_str;
        std::string m_strJson;
    };
    // Two spellings matter here. Strings built with a length keep an embedded NUL that a plain
    // literal would end at. "\xA8" "b" is split because a hex escape swallows all hex digits that
    // follow, and 'b' is one. In the rows that are no UTF-8, each bad byte yields its own U+FFFD:
    // 0xC3 wants a continuation byte, gets '(' instead, and the '(' itself is kept.
    const Case aCases[] = {
        {"plain", "demo.djnl", "\"demo.djnl\""},
        {"end of a script", "</script><script>", "\"\\u003c/script\\u003e\\u003cscript\\u003e\""},
        {"comment start", "<!--", "\"\\u003c!--\""},
        {"ampersand", "a&b", "\"a\\u0026b\""},
        {"quote and backslash", "\"\\", "\"\\\"\\\\\""},
        {"line ends and tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {"control characters", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {"NUL", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"line separator", "a\xE2\x80\xA8" "b", "\"a\\u2028b\""},
        {"paragraph separator", "\xE2\x80\xA9", "\"\\u2029\""},
        {"other characters stay", "Ger\xC3\xA4t-\xE6\x97\xA5", "\"Ger\xC3\xA4t-\xE6\x97\xA5\""},
        {"web scheme", "see https://x and HTTP:y", "\"see https\\u003a//x and HTTP\\u003ay\""},
        {"other colons stay", "djnl: 'a': damaged: row 3", "\"djnl: 'a': damaged: row 3\""},
        {"no UTF-8", std::string("a\xFF\xC3(b", 5), "\"a\xEF\xBF\xBD\xEF\xBF\xBD(b\""},
        {"cut sequence", std::string("\xE2\x80", 2), "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        const std::string strJson = ViewJsonString(c.m_str);
        EXPECT_EQ(strJson, c.m_strJson);
        // Applied to all rows, not just to those aimed at one of these sequences, so a new row is
        // covered without further checks. A colon is escaped when it ends a web scheme; "djnl:
        // 'a'" keeps its colons.
        for (const char* pszBad : {"<", ">", "&", "\xE2\x80\xA8", "\xE2\x80\xA9", "http:", "https:", "HTTP:"}) {
            EXPECT_EQ(strJson.find(pszBad), std::string::npos) << pszBad;
        }
        // A JSON reader gets the text back (bytes that are no UTF-8 as U+FFFD).
        const nlohmann::json json = nlohmann::json::parse(strJson);
        // Bytes replaced by U+FFFD can't be recovered, so the round trip is compared just for rows
        // whose expected text has no replacement character.
        if (c.m_strJson.find("\xEF\xBF\xBD") == std::string::npos) {
            EXPECT_EQ(json.get<std::string>(), c.m_str);
        }
    }
}

TEST(ViewEncoding, NumbersAreShortestOrNull) {
    // -0.0 equals 0.0 in the comparison further down, so its sign is checked by the text alone.
    // 5e-324 is the smallest positive double. JSON has no number for NaN or the infinities, hence
    // null.
    const std::pair<double, const char*> aCases[] = {
        {0.1, "0.1"}, {3.0, "3"}, {-0.0, "-0"}, {1e300, "1e+300"}, {5e-324, "5e-324"},
        {g_dNaN, "null"}, {g_dInf, "null"}, {-g_dInf, "null"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.second);
        EXPECT_EQ(ViewJsonNumber(c.first), c.second);
        const nlohmann::json json = nlohmann::json::parse(ViewJsonNumber(c.first));
        if (std::isfinite(c.first)) {
            EXPECT_EQ(json.get<double>(), c.first);
        } else {
            EXPECT_TRUE(json.is_null());
        }
    }
}

// The header's values as djnl info prints them, whatever a double can hold.
TEST(ViewEncoding, HeaderValuesAreExactText) {
    struct Case {
        double m_dRate;
        std::optional<int64_t> m_llDuration;
        const char* m_pszRate;
        const char* m_pszDuration;  // nullptr: JSON null
        const char* m_pszDurationNs;
    };
    // These values travel as text because a JSON number can't carry them all. 9007199254740993 is
    // 2^53 + 1, which a reader that turns numbers into doubles would round to 9007199254740992.
    // The minimum int64_t has no positive counterpart, so code that negates it before splitting
    // off the seconds would overflow. One nanosecond checks that the zeros after the point are
    // kept.
    const Case aCases[] = {
        {g_dInf, std::numeric_limits<int64_t>::max(), "Infinity", "9223372036.854775807", "9223372036854775807"},
        {-g_dInf, std::numeric_limits<int64_t>::min(), "-Infinity", "-9223372036.854775808", "-9223372036854775808"},
        {g_dNaN, int64_t{1}, "NaN", "0.000000001", "1"},
        {0.1, std::nullopt, "0.1", nullptr, nullptr},
        {1e300, int64_t{9007199254740993}, "1e+300", "9007199.254740993", "9007199254740993"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszRate);
        // Nothing but the two header values is set, so ViewDataJson must also cope with a ViewData
        // without lanes, levels or raw events.
        ViewData data;
        data.m_dSampleRate = c.m_dRate;
        data.m_llDurationNs = c.m_llDuration;
        const nlohmann::json info = nlohmann::json::parse(ViewDataJson(data))["info"];
        EXPECT_EQ(info["sampleRateText"], c.m_pszRate);
        if (c.m_pszDuration == nullptr) {
            EXPECT_TRUE(info["durationText"].is_null());
            EXPECT_TRUE(info["durationNs"].is_null());
        } else {
            EXPECT_EQ(info["durationText"], c.m_pszDuration);
            EXPECT_EQ(info["durationNs"], c.m_pszDurationNs);
        }
    }
}

TEST(ViewPageText, HtmlTextAndCommentsCannotEndEarly) {
    EXPECT_EQ(HtmlText("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
    // The colon after a web scheme is written as a character reference, whatever the case of the
    // letters, so a browser shows the same text while the page source holds no address. Other
    // colons stay, as the next line checks.
    EXPECT_EQ(HtmlText("Https://x http:y"), "Https&#58;//x http&#58;y");
    EXPECT_EQ(HtmlText("djnl: x.djnl"), "djnl: x.djnl");
    // An HTML comment ends at "-->" or "--!>", and also at a '>' directly after its start. The
    // leading space deals with the last of these; a space between neighbouring hyphens deals with
    // the others. A hyphen at the end gets a space after it, so that it can't join the hyphens of
    // the closing mark: "---" becomes " - - - ".
    const std::pair<const char*, const char*> aComments[] = {
        {"plain", " plain"},
        {"a--b", " a- -b"},
        {"---", " - - - "},
        {"ends -", " ends - "},
        {"x-->", " x- ->"},
        {"--!>", " - -!>"},
        {">start", " >start"},
    };
    for (const auto& c : aComments) {
        SCOPED_TRACE(c.first);
        const std::string str = CommentText(c.first);
        EXPECT_EQ(str, c.second);
        // The rule itself, checked apart from the expected texts. back() needs a non-empty string,
        // which the leading space provides.
        EXPECT_EQ(str.find("--"), std::string::npos);
        EXPECT_NE(str.back(), '-');
    }
}

TEST(ViewPageText, PageHoldsTheDataOnceAndNoWebAddress) {
    const std::string strData = ViewJsonString("</script> https://x");
    const std::string strPage = ViewPage("a</title>https://b.djnl", "{\"x\":" + strData + "}");
    // rfind with position 0 tries the start of the string alone, so this asks whether the page
    // begins with the doctype.
    EXPECT_EQ(strPage.rfind("<!DOCTYPE html>", 0), 0u);
    const std::string strOpen = "<script type=\"application/json\" id=\"djnl-data\">";
    const size_t nData = strPage.find(strOpen);
    ASSERT_NE(nData, std::string::npos);
    // The data element ends at the first "</script" after its start, right after the data.
    const size_t nEnd = strPage.find("</script", nData);
    EXPECT_EQ(strPage.substr(nData + strOpen.size(), nEnd - nData - strOpen.size()), "{\"x\":" + strData + "}");
    // Tag names and URL schemes ignore case, so the searches below run on a lower-case copy. The
    // lambda takes unsigned char because std::tolower is undefined for negative values other than
    // EOF, which bytes of UTF-8 text would give where char is signed.
    std::string strLower = strPage;
    std::transform(strLower.begin(), strLower.end(), strLower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(strLower.find("http:"), std::string::npos);
    EXPECT_EQ(strLower.find("https:"), std::string::npos);
    EXPECT_NE(strPage.find("<title>djnl view: a&lt;/title&gt;https&#58;//b.djnl</title>"), std::string::npos);
    EXPECT_NE(strPage.find("MIT License"), std::string::npos);
    // Five elements of each: the data, the library, the viewer; two styles.
    size_t nScripts = 0;
    // Counts closing tags anywhere in the page, those inside the embedded scripts included. One
    // hidden in a script's text would end its element early and would raise the count above 3. The
    // style count below works the same way.
    for (size_t n = strLower.find("</script"); n != std::string::npos; n = strLower.find("</script", n + 1)) ++nScripts;
    EXPECT_EQ(nScripts, 3u);
    size_t nStyles = 0;
    for (size_t n = strLower.find("</style"); n != std::string::npos; n = strLower.find("</style", n + 1)) ++nStyles;
    EXPECT_EQ(nStyles, 2u);
}

// The most non-empty buckets the first nLevels levels can hold together,
// worked out here from the rule, not by the code under test: level k has
// 1024 x 4^k buckets across the window, and a lane (or a series) with n
// events (values) fills at most n of them.
uint64_t Summed(size_t nLevels, const std::vector<uint64_t>& anLanes, const std::vector<uint64_t>& anSeries) {
    // For lanes {2500, 2500} and a series of 5000, level 0 gives 3 x 1024 = 3072 and level 1 gives
    // 2500 + 2500 + 4096 = 9096, so two levels may need 12168 buckets.
    uint64_t n = 0;
    for (size_t k = 0; k < nLevels; ++k) {
        // The shift multiplies by 4 for each level. The 64-bit type is needed because level 11
        // already has 2^32 buckets.
        const uint64_t nBuckets = uint64_t{1024} << (2 * k);
        for (const uint64_t nEvents : anLanes) n += std::min(nEvents, nBuckets);
        for (const uint64_t nValues : anSeries) n += std::min(nValues, nBuckets);
    }
    return n;
}

TEST(ViewLevels, CountKeepsTheSummaryWithinItsBudget) {
    struct Case {
        const char* m_pszName;
        std::vector<uint64_t> m_anLanes;
        std::vector<uint64_t> m_anSeries;
        size_t m_nLevels;  // worked out by hand from the rule
    };
    // With so many lanes and series, level 0 alone may fill 196608 buckets. A
    // g_nViewSummaryBuckets below that fails the row using these two, and other changes to the
    // budget or the level limit may mean working out the expected counts again.
    const std::vector<uint64_t> an64(64, 156250);    // 1e7 events over the most lanes
    const std::vector<uint64_t> an128(128, 78125);   // 1e7 values over the most series
    const Case aCases[] = {
        // 2 x min(1024 * 4^k, 1e7): 2048 + 8192 + 32768 + 131072 = 174080; level 4 adds 524288.
        {"1e7 events, one lane, one series", {10000000}, {10000000}, 4},
        // Level 0 alone: 192 x 1024 = 196608; level 1 adds 4 times that.
        {"1e7 events, 64 lanes, 128 series", an64, an128, 1},
        // One lane: 1024 + 4096 + 16384 + 65536 + 262144 > budget at level 4.
        {"1e7 events, one lane", {10000000}, {}, 4},
        // Buckets may not outnumber the events: level 1's 4096 buckets are more than 3000.
        {"3000 events", {3000}, {3000}, 1},
        // 4096 <= 5000 < 16384.
        {"5000 events", {2500, 2500}, {5000}, 2},
        {"100 events", {100}, {}, 1},
        {"no events", {}, {}, 1},
        // 4^11 * 1024 = 2^32 buckets are never reached below 2^32 events, bounded by the events themselves.
        {"5e9 events, one lane", {5000000000ull}, {}, 4},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        // Only the lanes are added up. A series' values are events that its lane has counted
        // already, so adding them too would double the total that the bucket rule compares with.
        uint64_t nEvents = 0;
        for (const uint64_t n : c.m_anLanes) nEvents += n;
        const size_t nLevels = ViewLevelCount(c.m_anLanes, c.m_anSeries, nEvents);
        // Level 0 is there even when its 1024 buckets outnumber the events, as the rows with 100
        // events and with none show.
        EXPECT_EQ(nLevels, c.m_nLevels);
        EXPECT_LE(Summed(nLevels, c.m_anLanes, c.m_anSeries), g_nViewSummaryBuckets);
        // No level more would keep to the rules.
        if (nLevels < g_nViewMaxLevels) {
            // Levels count from 0, so ViewLevelBuckets(nLevels) is the size of the first level
            // left out. For 3000 events one level is kept: level 1 would have 4096 buckets, more
            // than there are events. Either reason is enough to stop; without this check a
            // ViewLevelCount that stops too early could pass the budget check above.
            EXPECT_TRUE(ViewLevelBuckets(nLevels) > nEvents ||
                        Summed(nLevels + 1, c.m_anLanes, c.m_anSeries) > g_nViewSummaryBuckets);
        }
    }
}

TEST(ViewLevels, BoundHoldsForRandomSplitsOfTenMillionEvents) {
    const uint32_t nSeed = QVTest::TrialSeed(20261224);
    // The trace names the seed in a failure message, so that the same splits can be run again.
    SCOPED_TRACE(QVTest::SeedTrace(nSeed));
    std::mt19937_64 random(nSeed);
    const uint64_t nEvents = 10000000;
    for (int nTrial = 0; nTrial < 200; ++nTrial) {
        // At least one lane, since the events have to go somewhere, but possibly no series.
        const size_t nLanes = 1 + random() % g_nViewMaxLanes;
        const size_t nSeries = random() % (g_nViewMaxSeries + 1);
        std::vector<uint64_t> anLanes(nLanes, 0);
        std::vector<uint64_t> anSeries(nSeries, 0);
        uint64_t nLeft = nEvents;
        // Each lane takes a random share of what is left and the last one takes the rest, so the
        // lanes add up to exactly nEvents. The first lanes tend to be large and later ones small
        // or empty, which mixes full and sparse lanes in one trial.
        for (size_t i = 0; i < nLanes; ++i) {
            anLanes[i] = i + 1 == nLanes ? nLeft : random() % (nLeft + 1);
            nLeft -= anLanes[i];
        }
        // Drawn without regard to the lanes, so the series together can hold more values than
        // there are events. No real log does that; the budget has to hold even then.
        for (uint64_t& n : anSeries) n = random() % (nEvents + 1);
        const size_t nLevels = ViewLevelCount(anLanes, anSeries, nEvents);
        SCOPED_TRACE(::testing::Message() << "trial " << nTrial << ", " << nLevels << " levels");
        ASSERT_GE(nLevels, 1u);
        EXPECT_LE(Summed(nLevels, anLanes, anSeries), g_nViewSummaryBuckets);
        // And no level more would have kept to the budget.
        if (nLevels < g_nViewMaxLevels && (uint64_t{1024} << (2 * nLevels)) <= nEvents) {
            EXPECT_GT(Summed(nLevels + 1, anLanes, anSeries), g_nViewSummaryBuckets);
        }
    }
}

TEST(ViewDensestRun, TableOfTimeShapes) {
    struct Case {
        const char* m_pszName;
        size_t m_nLength;
        std::vector<std::pair<int64_t, double>> m_aEvents;  // (log index, seconds)
        int64_t m_llFirst;
        int64_t m_llLast;
        double m_dMiddle;
    };
    std::vector<std::pair<int64_t, double>> aUniform;
    for (int64_t i = 0; i < 10; ++i) aUniform.emplace_back(i, static_cast<double>(i));
    // The span of a run is the absolute difference between its last and first time. With length 3
    // and times 0, 10, 5, 6, 100 the spans are 5, 4 and 95, so indices 1 to 3 win. A signed
    // difference would let a jump from 10 back to 0 count as -10 and beat every real run. Middle
    // is the time of the event at half the run's length, rounded down, in the order added: for 20,
    // 20.1, 20.2, 20.3 it is 20.2, not the mean.
    const Case aCases[] = {
        {"uniform: the earliest of equal spans", 4, aUniform, 0, 3, 2.0},
        {"one burst", 4, {{0, 0}, {1, 10}, {2, 20}, {3, 20.1}, {4, 20.2}, {5, 20.3}, {6, 40}, {7, 50}}, 2, 5, 20.2},
        {"times going backwards count by absolute difference", 3,
         {{0, 0}, {1, 10}, {2, 5}, {3, 6}, {4, 100}}, 1, 3, 5},
        {"a backwards jump is no dense run", 2, {{0, 10}, {1, 0}, {2, 4}, {3, 7}}, 2, 3, 7},
        {"fewer events than the run: all", 5, {{3, 1}, {8, 2}, {9, 3}}, 3, 9, 2},
        {"filtered indices need not be consecutive", 2, {{0, 0}, {5, 1}, {9, 1.5}, {20, 9}}, 5, 9, 1.5},
        {"a run of one", 1, {{0, 0}, {1, 3}}, 0, 0, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        DensestRun run(c.m_nLength);
        for (const auto& event : c.m_aEvents) run.Add(event.first, event.second);
        ASSERT_TRUE(run.Found());
        EXPECT_EQ(run.Added(), c.m_aEvents.size());
        EXPECT_EQ(run.First(), c.m_llFirst);
        EXPECT_EQ(run.Last(), c.m_llLast);
        // Compared exactly, since Middle hands back one of the times added and computes nothing
        // from them.
        EXPECT_EQ(run.Middle(), c.m_dMiddle);
    }
}

TEST(ViewDensestRun, IndicesBeyondTheColumnArePassedOver) {
    // The raw part of a ViewData gives an event as an offset from its first index, and the tests
    // below read that offset as a uint32_t. 2^33 doesn't fit, so a run stretching that far can't
    // be stored however short its time span is.
    const int64_t llFar = int64_t{1} << 33;
    DensestRun run(2);
    run.Add(0, 0.0);
    run.Add(llFar, 0.0);      // span 0, but 2^33 rows apart
    run.Add(llFar + 1, 5.0);  // the only run that fits
    ASSERT_TRUE(run.Found());
    EXPECT_EQ(run.First(), llFar);
    EXPECT_EQ(run.Last(), llFar + 1);
    // Two events in a run of four would normally be returned as they are, the case "fewer events
    // than the run". Here even this short run spans too many rows, so nothing is found.
    DensestRun none(4);
    EXPECT_FALSE(none.Found());
    none.Add(0, 0.0);
    none.Add(llFar, 1.0);
    EXPECT_FALSE(none.Found());
}

TEST(ViewBucketSlots, SlotsInOrderAndOutOfOrder) {
    BucketSlots slots;
    // The budget belongs to the caller and goes in by pointer, so several BucketSlots can draw on
    // the same one. A bucket seen for the first time takes one from it; a known bucket costs
    // nothing.
    uint64_t nFree = 5;
    EXPECT_EQ(slots.Slot(3, &nFree), std::optional<size_t>(0));
    EXPECT_EQ(slots.Slot(3, &nFree), std::optional<size_t>(0));
    EXPECT_EQ(slots.Slot(7, &nFree), std::optional<size_t>(1));
    EXPECT_EQ(slots.Slot(1, &nFree), std::optional<size_t>(2));  // backwards: a new bucket
    EXPECT_EQ(slots.Slot(3, &nFree), std::optional<size_t>(0));  // backwards onto a known one
    EXPECT_EQ(slots.Slot(7, &nFree), std::optional<size_t>(1));
    EXPECT_EQ(slots.Slot(9, &nFree), std::optional<size_t>(3));
    // Four different buckets so far, 3, 7, 1 and 9, have used 4 of the 5.
    EXPECT_EQ(nFree, 1u);
    EXPECT_EQ(slots.Slot(8, &nFree), std::optional<size_t>(4));
    // With the budget used up a new bucket is refused, while known ones are still found, as the
    // next line checks. The refusal must not add a slot either: Size stays 5.
    EXPECT_EQ(slots.Slot(2, &nFree), std::nullopt);  // no budget left for a new one
    EXPECT_EQ(slots.Slot(1, &nFree), std::optional<size_t>(2));
    EXPECT_EQ(slots.Size(), 5u);
    std::vector<uint32_t> anOrder;
    // Slots are numbered in order of first appearance, so data kept per slot isn't in time order.
    // Ascending gives the slot numbers sorted by bucket, here 2, 0, 1, 4, 3, and IndexOf turns
    // them back into buckets.
    for (const size_t nSlot : slots.Ascending()) anOrder.push_back(slots.IndexOf(nSlot));
    EXPECT_EQ(anOrder, (std::vector<uint32_t>{1, 3, 7, 8, 9}));
}

// Takes the time in nanoseconds. The signal id keeps its default, which counts as not set: the
// flags test expects such an event to be a plain command.
QVDjnlEvent Command(int64_t llNs, int32_t nDevice, int32_t nCommand) {
    QVDjnlEvent event;
    event.m_tdTime = QVCmnTimeDiff(llNs);
    event.m_nDeviceId = nDevice;
    event.m_nCommandId = nCommand;
    return event;
}

// Type 2 marks the value as a double held in m_dValue. The tests for damaged or odd values start
// from this event and change single fields, so it has to stay a fully valid one.
QVDjnlEvent DoubleSignal(int64_t llNs, int32_t nDevice, int32_t nSignal, double d) {
    QVDjnlEvent event;
    event.m_tdTime = QVCmnTimeDiff(llNs);
    event.m_nDeviceId = nDevice;
    event.m_nSignalId = nSignal;
    event.m_SignalValue.m_bValid = true;
    event.m_SignalValue.m_nType = 2;
    event.m_SignalValue.m_dValue = d;
    return event;
}

TEST(ViewFlags, KindValidityAndValueKind) {
    // An event with neither a command nor a signal id. The id, the validity and the value kind are
    // varied one at a time from here on, so that a failing row points at one rule.
    QVDjnlEvent neither;
    neither.m_tdTime = QVCmnTimeDiff(int64_t{5});
    neither.m_nDeviceId = 1;
    QVDjnlEvent both = Command(5, 1, 2);
    both.m_nSignalId = 3;
    QVDjnlEvent unknownKind = DoubleSignal(5, 1, 3, 1.0);
    unknownKind.m_SignalValue.m_nType = 9;
    QVDjnlEvent notMarked = DoubleSignal(5, 1, 3, 1.0);
    notMarked.m_SignalValue.m_bValid = false;
    notMarked.m_SignalValue.m_nType = -1;
    QVDjnlEvent valueWithoutKind = DoubleSignal(5, 1, 3, 1.0);
    valueWithoutKind.m_SignalValue.m_nType = -1;
    struct Case {
        const char* m_pszName;
        QVDjnlEvent m_Event;
        uint8_t m_nFlags;
    };
    // The low two bits hold the kind of event, 0x04 says not valid, 0x08 says the value is marked
    // valid, and the upper four bits hold the value kind, with 7 for none or unknown. So 0x29 is
    // kind 1 + 0x08 + value kind 2. Type 9 also becomes 7; what separates it from a valid value
    // without a kind is the 0x04 bit, 0x79 against 0x7D.
    const Case aCases[] = {
        {"command", Command(5, 1, 2), 0x70},                  // kind 0, no value kind
        {"double signal", DoubleSignal(5, 1, 3, 1.0), 0x29},  // kind 1, value valid, double
        {"neither", neither, 0x76},                           // kind 2, not valid
        {"both", both, 0x77},                                 // kind 3, not valid
        {"unknown value kind", unknownKind, 0x79},            // valid: a kind the tool does not know
        {"value not marked valid", notMarked, 0x71},
        {"value marked valid without a kind", valueWithoutKind, 0x7D},  // not valid
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszName);
        EXPECT_EQ(ViewFlags(c.m_Event), c.m_nFlags);
        // Ties the expected flags to the journal's own IsValid, so the table can't drift away from
        // what the library takes as valid.
        EXPECT_EQ((c.m_nFlags & g_nViewFlagNotValid) == 0, c.m_Event.IsValid());
    }
}

// A log written for one test and the reader of it.
class ViewLog : public ::testing::Test {
protected:
    // The writer is destroyed on return, before a test opens the log with Read or cuts the file.
    // The events are kept so that a test can compare what it reads by log index. A failed ASSERT
    // leaves just this function, not the test that called it.
    void Write(const std::vector<QVDjnlEvent>& aEvents) {
        m_aEvents = aEvents;
        QVDjnlDeviceJournalCreator writer(m_path);
        ASSERT_TRUE(writer.IsValid());
        ASSERT_EQ(writer.AddEvents(aEvents), aEvents.size());
    }
    // EXPECT is used because ASSERT macros need a function returning void. The reader is gone once
    // this returns, so the ViewData has to stand on its own.
    ViewData Read(const ViewOptions& options = ViewOptions()) {
        const QVDjnlDeviceJournal reader(m_path);
        EXPECT_TRUE(reader.IsValid());
        return ReadViewData(reader, m_path, options);
    }

    // Must stay declared before m_path: members are initialised in order of declaration, and
    // m_path is built from this directory.
    QVTest::TempDir m_dir{"view"};
    std::filesystem::path m_path = m_dir.Path() / "log.djnl";
    std::vector<QVDjnlEvent> m_aEvents;
};

// Sums of every level's marks and values must give each lane's and series' counts.
void ExpectLevelsAddUp(const ViewData& data) {
    // Counts the buckets of marks and of values over all levels together, since they share one
    // budget.
    uint64_t nBuckets = 0;
    for (const ViewLevel& level : data.m_aLevels) {
        std::vector<uint64_t> anCommands(data.m_aLanes.size(), 0);
        std::vector<uint64_t> anSignals(data.m_aLanes.size(), 0);
        for (const ViewMarks& marks : level.m_aMarks) {
            // Sorted and without equal neighbours means strictly ascending, so no bucket is listed
            // twice. The other columns run parallel to m_anIndex, one entry per bucket.
            EXPECT_TRUE(std::is_sorted(marks.m_anIndex.begin(), marks.m_anIndex.end()));
            EXPECT_EQ(std::adjacent_find(marks.m_anIndex.begin(), marks.m_anIndex.end()), marks.m_anIndex.end());
            for (size_t i = 0; i < marks.m_anIndex.size(); ++i) {
                EXPECT_LT(marks.m_anIndex[i], level.m_nBuckets);
                anCommands[marks.m_nLane] += marks.m_anCommands[i];
                anSignals[marks.m_nLane] += marks.m_anSignals[i];
            }
            nBuckets += marks.m_anIndex.size();
        }
        for (size_t nLane = 0; nLane < data.m_aLanes.size(); ++nLane) {
            EXPECT_EQ(anCommands[nLane], data.m_aLanes[nLane].m_nCommands);
            EXPECT_EQ(anSignals[nLane], data.m_aLanes[nLane].m_nSignals);
        }
        for (const ViewValues& values : level.m_aValues) {
            // Sums the values that are not NaN. Infinities count too, despite the variable's name,
            // because just the NaN count is taken off the series' total below.
            uint64_t nFinite = 0;
            for (size_t i = 0; i < values.m_anIndex.size(); ++i) {
                nFinite += values.m_anCount[i];
                // A bucket may hold nothing but NaN values. Its count is then 0 and its minimum,
                // maximum, first and last say nothing, so they aren't compared.
                if (values.m_anCount[i] > 0) {
                    EXPECT_LE(values.m_adMin[i], values.m_adFirst[i]);
                    EXPECT_LE(values.m_adFirst[i], values.m_adMax[i]);
                    EXPECT_LE(values.m_adMin[i], values.m_adLast[i]);
                    EXPECT_LE(values.m_adLast[i], values.m_adMax[i]);
                }
            }
            const auto& aSeries = data.m_aLanes[values.m_nLane].m_aSeries;
            const auto it = std::find_if(aSeries.begin(), aSeries.end(),
                                         [&](const ViewSeries& s) { return s.m_nSignal == values.m_nSignal; });
            // Values are kept for series that are drawn, so each must be found in its lane. The
            // check has to be fatal because the next line dereferences the iterator.
            ASSERT_NE(it, aSeries.end());
            EXPECT_EQ(nFinite, it->m_nCount - it->m_nNan);
            nBuckets += values.m_anIndex.size();
        }
    }
    EXPECT_LE(nBuckets, g_nViewSummaryBuckets);
}

TEST_F(ViewLog, SmallLogIsCompleteAndCountsEveryKind) {
    std::vector<QVDjnlEvent> aEvents;
    for (int i = 0; i < 50; ++i) {
        // Commands take the even log indices and signals the odd ones, up to 99. Device 2 comes
        // first in the log, yet its lane must come second, as lanes are ordered by device id. The
        // NaN at i == 10 should affect neither the minimum nor the maximum.
        aEvents.push_back(Command(i * 1000000, 2, 7));
        aEvents.push_back(DoubleSignal(i * 1000000 + 500, 1, 4, i == 10 ? g_dNaN : i * 0.5 - 3));
    }
    QVDjnlEvent untimed = Command(-1, 1, 1);
    // A time of -1 ns marks an event without a time. It must not pull the window's start below 0,
    // nor count as a command of device 1.
    aEvents.push_back(untimed);
    QVDjnlEvent invalidValue = DoubleSignal(60000000, 1, 4, 0.0);
    invalidValue.m_SignalValue.m_bValid = false;
    invalidValue.m_SignalValue.m_nType = -1;
    aEvents.push_back(invalidValue);
    Write(aEvents);
    const ViewData data = Read();
    EXPECT_TRUE(data.m_bSound);
    EXPECT_EQ(data.m_llEvents, 102);
    EXPECT_EQ(data.m_llSoundEvents, 102);
    // Of the 102 events one is untimed, which leaves 101 in the window. The window ends at 0.06 s
    // because the signal without a valid value, at 60 ms, still counts as an event.
    EXPECT_EQ(data.m_nUntimed, 1u);
    EXPECT_EQ(data.m_nWindowEvents, 101u);
    EXPECT_EQ(data.m_dFrom, 0.0);
    EXPECT_EQ(data.m_dTo, 0.06);
    ASSERT_EQ(data.m_aLanes.size(), 2u);
    const ViewLane& signals = data.m_aLanes[0];
    EXPECT_EQ(signals.m_nDevice, 1);
    // 51 signals include the invalid one, while the series counts 50 values with the NaN among
    // them. Invalid values are kept apart in m_nInvalid.
    EXPECT_EQ(signals.m_nSignals, 51u);
    EXPECT_EQ(signals.m_nCommands, 0u);
    EXPECT_EQ(signals.m_nInvalid, 1u);
    ASSERT_EQ(signals.m_aSeries.size(), 1u);
    const ViewSeries& series = signals.m_aSeries[0];
    EXPECT_EQ(series.m_nSignal, 4);
    EXPECT_EQ(series.m_nKind, 2);
    EXPECT_EQ(series.m_nCount, 50u);
    EXPECT_EQ(series.m_nNan, 1u);
    EXPECT_EQ(series.m_nInvalid, 1u);
    EXPECT_EQ(series.m_dMin, -3.0);
    EXPECT_EQ(series.m_dMax, 49 * 0.5 - 3);
    EXPECT_EQ(data.m_aLanes[1].m_nDevice, 2);
    EXPECT_EQ(data.m_aLanes[1].m_nCommands, 50u);
    const ViewRaw& raw = data.m_Raw;
    EXPECT_TRUE(raw.m_bComplete);
    EXPECT_EQ(raw.m_dFrom, data.m_dFrom);
    EXPECT_EQ(raw.m_dTo, data.m_dTo);
    EXPECT_EQ(raw.m_llFirst, 0);
    ASSERT_EQ(raw.m_anIndex.size(), 101u);
    for (size_t i = 0; i < raw.m_anIndex.size(); ++i) {
        // The untimed event (index 100) is left out.
        const int64_t llIndex = raw.m_llFirst + raw.m_anIndex[i];
        SCOPED_TRACE(llIndex);
        EXPECT_NE(llIndex, 100);
        const QVDjnlEvent& event = m_aEvents[static_cast<size_t>(llIndex)];
        EXPECT_EQ(raw.m_adTime[i], static_cast<double>(event.m_tdTime.GetTimeDiff()) / 1e9);
        EXPECT_EQ(data.m_aLanes[raw.m_anLane[i]].m_nDevice, event.m_nDeviceId);
        EXPECT_EQ(raw.m_anFlags[i], ViewFlags(event));
        // The id column holds the command id if there is one and the signal id otherwise; the
        // flags tell a reader which it is.
        EXPECT_EQ(raw.m_anId[i], event.m_nCommandId != -1 ? event.m_nCommandId : event.m_nSignalId);
        // NaN in the value column stands for no value to draw: a command, a value not marked
        // valid, or a value that is NaN itself. The flags tell these apart.
        if (event.m_nSignalId != -1 && event.m_SignalValue.m_bValid && !std::isnan(event.m_SignalValue.m_dValue)) {
            EXPECT_EQ(raw.m_adValue[i], event.m_SignalValue.m_dValue);
        } else {
            EXPECT_TRUE(std::isnan(raw.m_adValue[i]));
        }
    }
    ExpectLevelsAddUp(data);
    // The JSON of it parses and says the same.
    const nlohmann::json json = nlohmann::json::parse(ViewDataJson(data));
    EXPECT_EQ(json["format"], "djnl-view");
    EXPECT_EQ(json["raw"]["n"], 101);
    // Columns go into the JSON as base64 of their little-endian bytes, so the comparison is exact
    // to the bit.
    EXPECT_EQ(FromBase64(json["raw"]["t"].get<std::string>()), LittleEndianBytes(raw.m_adTime));
    EXPECT_EQ(json["lanes"][0]["series"][0]["min"], -3.0);
    EXPECT_EQ(json["info"]["startUtc"], nullptr);
    EXPECT_EQ(json["status"]["sound"], true);
}

TEST_F(ViewLog, DeviceAndWindowFiltersPickTheEvents) {
    std::vector<QVDjnlEvent> aEvents;
    for (int64_t i = 0; i < 300; ++i) aEvents.push_back(Command(i * 10000000, static_cast<int32_t>(i % 3), 1));  // 0 to 2.99 s
    Write(aEvents);
    ViewOptions options;
    // Given out of order on purpose: the lanes still come out as 0, then 2.
    options.m_anDevices = {2, 0};
    options.m_Window.m_dFrom = 1.0;
    options.m_Window.m_dTo = 2.0;
    const ViewData data = Read(options);
    EXPECT_EQ(data.m_dFrom, 1.0);
    EXPECT_EQ(data.m_dTo, 2.0);
    ASSERT_EQ(data.m_aLanes.size(), 2u);
    EXPECT_EQ(data.m_aLanes[0].m_nDevice, 0);
    EXPECT_EQ(data.m_aLanes[1].m_nDevice, 2);
    std::set<int64_t> expected;
    for (int64_t i = 0; i < 300; ++i) {
        // The same division as for the journal's times, so events lying right on an end of the
        // window compare equal. Both ends belong to the window: of indices 100 to 200, the 34 of
        // device 1 drop out and 67 remain.
        const double d = static_cast<double>(i * 10000000) / 1e9;
        if (i % 3 != 1 && d >= 1.0 && d <= 2.0) expected.insert(i);
    }
    std::set<int64_t> got;
    for (const uint32_t n : data.m_Raw.m_anIndex) got.insert(data.m_Raw.m_llFirst + n);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(data.m_aLanes[0].m_nEvents + data.m_aLanes[1].m_nEvents, expected.size());
    ExpectLevelsAddUp(data);
    // A free end of a window without events moves by half a second.
    ViewOptions late;
    // Long after the last event at 2.99 s, with the other end left free. Nothing matches, yet the
    // window keeps a width above zero and the raw part is complete, since no event was left out of
    // it.
    late.m_Window.m_dFrom = 100.0;
    const ViewData empty = Read(late);
    EXPECT_TRUE(empty.m_aLanes.empty());
    EXPECT_EQ(empty.m_dFrom, 100.0);
    EXPECT_EQ(empty.m_dTo, 100.5);
    EXPECT_TRUE(empty.m_Raw.m_bComplete);
    EXPECT_TRUE(empty.m_Raw.m_anIndex.empty());
}

// More series than the budget: each lane gets its busiest series before any
// lane gets its next one, so two busy devices do not take every line.
TEST_F(ViewLog, SeriesBudgetIsSharedAmongTheLanes) {
    constexpr int32_t nLanes = 20;
    constexpr int32_t nSignalsPerLane = 10;
    std::vector<QVDjnlEvent> aEvents;
    int64_t llNs = 0;
    for (int32_t nDevice = 0; nDevice < nLanes; ++nDevice) {
        for (int32_t nSignal = 0; nSignal < nSignalsPerLane; ++nSignal) {
            // Devices 0 and 1 are busy; in every lane a higher id has more values.
            const int nValues = (nDevice < 2 ? 100 : 1) + nSignal;
            for (int i = 0; i < nValues; ++i) aEvents.push_back(DoubleSignal(llNs += 1000, nDevice, nSignal, i));
        }
    }
    Write(aEvents);
    const ViewData data = Read();
    ASSERT_EQ(data.m_aLanes.size(), static_cast<size_t>(nLanes));
    size_t nSeries = 0;
    // With 128 series for 20 lanes this is 6, and the 8 left over go to 8 lanes as a seventh. That
    // is why a lane may have nEach + 1 series, and why no id below 10 - 7 = 3 may be drawn.
    const size_t nEach = g_nViewMaxSeries / nLanes;  // ranks every lane gets
    for (const ViewLane& lane : data.m_aLanes) {
        SCOPED_TRACE("device " + std::to_string(lane.m_nDevice));
        ASSERT_GE(lane.m_aSeries.size(), nEach);
        EXPECT_LE(lane.m_aSeries.size(), nEach + 1);
        // The busiest ids of the lane, the highest ones, are drawn.
        for (const ViewSeries& series : lane.m_aSeries) {
            EXPECT_GE(series.m_nSignal, nSignalsPerLane - static_cast<int32_t>(nEach + 1));
        }
        nSeries += lane.m_aSeries.size();
    }
    EXPECT_EQ(nSeries, g_nViewMaxSeries);
    EXPECT_EQ(data.m_nOmittedSignals, static_cast<uint64_t>(nLanes * nSignalsPerLane) - g_nViewMaxSeries);
    ExpectLevelsAddUp(data);
}

// More (device, signal id) pairs than the first pass tracks: their values
// are counted as not drawn, and the count of ids says it is short.
TEST_F(ViewLog, SignalIdsBeyondTheTrackerAreSaidUncounted) {
    std::vector<QVDjnlEvent> aEvents;
    for (int32_t n = 0; n < static_cast<int32_t>(g_nViewTrackedSignals) + 10; ++n) {
        // The signal id is different in each event, so each one makes a new pair with a single
        // value, ten more pairs than can be tracked.
        aEvents.push_back(DoubleSignal(n * 1000, n % 4, n, 1.0));
    }
    Write(aEvents);
    const ViewData data = Read();
    EXPECT_TRUE(data.m_bOmittedSignalsUncounted);
    const size_t nDrawn = 4 * g_nViewMaxSeriesPerLane;  // four lanes
    // The two counts differ by design. Omitted ids can be counted only among tracked pairs, while
    // omitted values include the ten whose pairs were not tracked.
    EXPECT_EQ(data.m_nOmittedSignals, g_nViewTrackedSignals - nDrawn);
    EXPECT_EQ(data.m_nOmittedValues, g_nViewTrackedSignals + 10 - nDrawn);
    // Writes to the same path again. The flag can be false only if this log replaces the long one.
    Write({DoubleSignal(0, 1, 1, 1.0)});
    EXPECT_FALSE(Read().m_bOmittedSignalsUncounted);
}

TEST_F(ViewLog, LargeLogEmbedsItsDensestRunAndStaysInBudget) {
    // 400000 events 1 ms apart, but a burst of 360000 at 1 us apart in the
    // middle, with times that go back a little here and there: the raw run
    // lies in the burst, and no event outside it falls within raw.from..to.
    std::vector<QVDjnlEvent> aEvents;
    int64_t llNs = 0;
    // A fixed seed keeps the log the same in each run.
    std::mt19937 random(7);
    for (int i = 0; i < 400000; ++i) {
        const bool bBurst = i >= 20000 && i < 380000;
        llNs += bBurst ? 1000 : 1000000;
        // The shift applies to this event alone and isn't carried on in llNs. Within the burst,
        // steps are 1000 ns, so -1500 puts an event 500 ns before an unshifted predecessor;
        // outside it, with steps of 1 ms, the order is kept.
        const int64_t llJitter = random() % 50 == 0 ? -1500 : 0;
        aEvents.push_back(i % 2 == 0 ? Command(llNs + llJitter, i % 5, 1)
                                     : DoubleSignal(llNs + llJitter, i % 5, 9, std::sin(i * 0.001)));
    }
    Write(aEvents);
    const ViewData data = Read();
    const ViewRaw& raw = data.m_Raw;
    EXPECT_FALSE(raw.m_bComplete);
    ASSERT_EQ(raw.m_anIndex.size(), g_nViewRawEvents);
    EXPECT_GE(raw.m_llFirst, 20000);
    EXPECT_LE(raw.m_llFirst + raw.m_anIndex.back(), 379999);
    // Both ends are optional, so they are tested before being read.
    ASSERT_TRUE(raw.m_dFrom && raw.m_dTo);
    EXPECT_LT(*raw.m_dFrom, *raw.m_dTo);
    // The run covers consecutive log rows, because no filter is set and all events have a time.
    // Its last index therefore follows from its size.
    const int64_t llLast = raw.m_llFirst + static_cast<int64_t>(raw.m_anIndex.size()) - 1;
    for (int64_t i = 0; i < static_cast<int64_t>(aEvents.size()); ++i) {
        const double d = static_cast<double>(aEvents[static_cast<size_t>(i)].m_tdTime.GetTimeDiff()) / 1e9;
        // Around the edges of the run a shifted event can have a time inside it although its row
        // lies outside. from and to have to be drawn in far enough to exclude such events, or a
        // viewer would take the raw events as complete for a stretch where some are missing.
        if (i < raw.m_llFirst || i > llLast) {
            ASSERT_FALSE(d >= *raw.m_dFrom && d <= *raw.m_dTo) << "event " << i << " at " << d << " s";
        }
    }
    EXPECT_GT(data.m_aLevels.size(), 1u);
    ExpectLevelsAddUp(data);
}

TEST_F(ViewLog, DamagedLogShowsTheEventsBeforeTheDamage) {
    std::vector<QVDjnlEvent> aEvents;
    // The value equals the log index, so the largest value read back tells which event was the
    // last one.
    for (int i = 0; i < 1000; ++i) aEvents.push_back(DoubleSignal(i * 1000, 1, 2, i));
    Write(aEvents);
    // Cut the cleanly closed log short: the rows it loses are damage.
    const uintmax_t nSize = std::filesystem::file_size(m_path);
    // The size is unsigned, so the log has to be longer than the 5000 bytes taken off.
    std::filesystem::resize_file(m_path, nSize - 5000);
    const ViewData data = Read();
    EXPECT_FALSE(data.m_bSound);
    EXPECT_EQ(data.m_strReadProblem.rfind("djnl: '" + m_path.u8string() + "': damaged: ", 0), 0u)
        << data.m_strReadProblem;
    EXPECT_LT(data.m_llSoundEvents, 1000);
    // Three separate counts must agree on where the log stops being sound: the events in the
    // window, the raw events, and the largest value, which is one less because indices start at 0.
    EXPECT_EQ(data.m_nWindowEvents, static_cast<uint64_t>(data.m_llSoundEvents));
    EXPECT_EQ(data.m_Raw.m_anIndex.size(), static_cast<size_t>(data.m_llSoundEvents));
    ASSERT_EQ(data.m_aLanes.size(), 1u);
    EXPECT_EQ(data.m_aLanes[0].m_aSeries[0].m_dMax, static_cast<double>(data.m_llSoundEvents - 1));
    const nlohmann::json json = nlohmann::json::parse(ViewDataJson(data));
    EXPECT_EQ(json["status"]["sound"], false);
    EXPECT_EQ(json["status"]["soundEvents"], data.m_llSoundEvents);
    EXPECT_EQ(json["status"]["message"], data.m_strReadProblem);
}

}  // namespace
