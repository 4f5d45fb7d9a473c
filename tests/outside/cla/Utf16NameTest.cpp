/*
 * Checks the conversion of wide strings to stored UTF-16 units, low byte first, and back, and the
 * comparison of a string with such units. Most tests pass a string through the Encode helper, then
 * hand its bytes and unit count to the decoder or the comparison. A character above 0xFFFF is
 * built as one element where wchar_t has 4 bytes and as two surrogates where it has 2, so the same
 * stored bytes are expected on both.
 */
#include "Utf16Name.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Only for names the encoding must accept: a refusal fails the test here but does not stop it.
// Refused values call EncodeUtf16Name directly.
std::vector<uint8_t> Encode(const std::wstring& str, uint32_t* pnUnits) {
    std::vector<uint8_t> a;
    EXPECT_TRUE(Cla::EncodeUtf16Name(str, &a, pnUnits));
    return a;
}

TEST(Utf16Name, ExactBytesOfAsciiAndBmp) {
    uint32_t nUnits = 0;
    const std::vector<uint8_t> a = Encode(L"A\u00e9\u20ac", &nUnits);
    EXPECT_EQ(nUnits, 3u);
    // Each character takes one unit, low byte first: 0x20AC becomes AC 20.
    EXPECT_EQ(a, (std::vector<uint8_t>{0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20}));
}

TEST(Utf16Name, RoundTrips) {
    std::wstring strAstral;
    if constexpr (sizeof(wchar_t) == 4) {
        strAstral = std::wstring(1, static_cast<wchar_t>(0x1F600));  // one code point, a surrogate pair on disk
    } else {
        strAstral = std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    }
    for (const std::wstring& str : {std::wstring(), std::wstring(L"DeviceInfo"), std::wstring(L"\u00fc\u4e2d"),
                                    strAstral, std::wstring(L"x") + strAstral + L"y"}) {
        uint32_t nUnits = 0;
        const std::vector<uint8_t> a = Encode(str, &nUnits);
        // A unit is two bytes. Stopping here keeps the decoder from reading past the buffer when
        // the count is too high.
        ASSERT_EQ(a.size(), 2u * nUnits);
        EXPECT_EQ(Cla::DecodeUtf16Name(a.data(), nUnits), str);
    }
}

// Decoding into a string that held another name (one record reused for
// every feature of a file): the result is the new name alone, whatever the
// lengths and wherever a pair stands.
TEST(Utf16Name, DecodeIntoUsedStorageKeepsNothingOfTheOldName) {
    const std::wstring strPair = sizeof(wchar_t) == 4
                                     ? std::wstring(1, static_cast<wchar_t>(0x1F600))
                                     : std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    const std::wstring aNames[] = {L"SignalValueDuration", L"Id", strPair + L"ab", L"", L"DeviceInfo",
                                   L"a" + strPair, L"Time"};
    // Longer than every name below, so the first decode has to shrink it. It is not reset between
    // rounds: each name lands on the one before, including a longer name after the empty one.
    std::wstring strInto = L"a much longer name than any of the others";
    for (const std::wstring& str : aNames) {
        uint32_t nUnits = 0;
        const std::vector<uint8_t> a = Encode(str, &nUnits);
        Cla::DecodeUtf16Name(a.data(), nUnits, &strInto);
        EXPECT_EQ(strInto, str);
    }
}

TEST(Utf16Name, AstralIsASurrogatePairOnDisk) {
    std::wstring str;
    if constexpr (sizeof(wchar_t) == 4) {
        str = std::wstring(1, static_cast<wchar_t>(0x1F600));
    } else {
        str = std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    }
    uint32_t nUnits = 0;
    // 0x1F600 less 0x10000 is 0xF600: its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00.
    EXPECT_EQ(Encode(str, &nUnits), (std::vector<uint8_t>{0x3D, 0xD8, 0x00, 0xDE}));
    EXPECT_EQ(nUnits, 2u);
}

TEST(Utf16Name, LoneSurrogateOnDiskIsKept) {
    const std::vector<uint8_t> a = {0x00, 0xD8, 0x41, 0x00};  // high surrogate, then 'A'
    const std::wstring str = Cla::DecodeUtf16Name(a.data(), 2);
    // Guards the two element reads below.
    ASSERT_EQ(str.size(), 2u);
    EXPECT_EQ(static_cast<uint32_t>(str[0]), 0xD800u);
    EXPECT_EQ(str[1], L'A');
}

TEST(Utf16Name, WideValuesUtf16CannotCarryAreRefused) {
    if constexpr (sizeof(wchar_t) == 2) {
        GTEST_SKIP() << "every 2-byte wchar_t string is UTF-16 already";
    } else {
        // Both ends of the surrogate range, and the first value past the last code point,
        // 0x10FFFF.
        for (uint32_t nValue : {0xD800u, 0xDFFFu, 0x110000u}) {
            // A filled output shows whether a refusal clears it or appends to it.
            std::vector<uint8_t> a = {7};
            uint32_t nUnits = 99;
            EXPECT_FALSE(Cla::EncodeUtf16Name(std::wstring(1, static_cast<wchar_t>(nValue)), &a, &nUnits)) << nValue;
            EXPECT_EQ(a, std::vector<uint8_t>{7}) << "output unchanged";
        }
    }
}

// A name compared with stored units (a layout's names shared between
// features of one name): true exactly when the units are its encoding.
TEST(Utf16Name, ComparedWithStoredUnitsOnlyWhenTheyAreItsEncoding) {
    const std::wstring strPair = sizeof(wchar_t) == 4
                                     ? std::wstring(1, static_cast<wchar_t>(0x1F600))
                                     : std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
    struct Case {
        const char* m_pszWhat;
        std::wstring m_strName;
        std::wstring m_strStored;  // encoded to give the units
        bool m_bSame;
    };
    // With a 4-byte wchar_t, x and the pair are two elements but three units, so element count
    // cannot stand for unit count. Against "xy" both counts are two, and only the content differs.
    const Case aCases[] = {
        {"same name", L"DeviceInfo", L"DeviceInfo", true},
        {"both empty", L"", L"", true},
        {"a prefix of the stored one", L"Device", L"DeviceInfo", false},
        {"longer than the stored one", L"DeviceInfo2", L"DeviceInfo", false},
        {"one character differs", L"DeviceInfp", L"DeviceInfo", false},
        {"empty against a name", L"", L"Time", false},
        {"a surrogate pair", L"x" + strPair, L"x" + strPair, true},
        {"a pair against another character", L"x" + strPair, L"xy", false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.m_pszWhat);
        uint32_t nUnits = 0;
        const std::vector<uint8_t> a = Encode(c.m_strStored, &nUnits);
        EXPECT_EQ(Cla::IsUtf16Name(c.m_strName, a.data(), nUnits), c.m_bSame);
    }
    // With a 2-byte wchar_t these two strings would be identical, so the check applies only here.
    if constexpr (sizeof(wchar_t) == 4) {
        // Two lone surrogates that spell the pair's units: refused by the
        // encoding, so never the same as a stored name.
        uint32_t nUnits = 0;
        const std::vector<uint8_t> a = Encode(strPair, &nUnits);
        const std::wstring strLone{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
        EXPECT_FALSE(Cla::IsUtf16Name(strLone, a.data(), nUnits));
    }
}

}  // namespace
