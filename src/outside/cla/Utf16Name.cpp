#include "Utf16Name.h"

namespace Cla {

namespace {
constexpr uint32_t g_nHighFirst = 0xD800;
constexpr uint32_t g_nLowFirst = 0xDC00;
constexpr uint32_t g_nSurrogateEnd = 0xE000;
constexpr uint32_t g_nPlaneOne = 0x10000;
constexpr uint32_t g_nMaxScalar = 0x10FFFF;

// Writes one code unit little-endian at p.
void PutUnit(uint8_t* p, uint32_t nUnit) {
    p[0] = static_cast<uint8_t>(nUnit & 0xFFu);
    p[1] = static_cast<uint8_t>(nUnit >> 8);
}
}  // namespace

bool EncodeUtf16Name(const std::wstring& strName, std::vector<uint8_t>* pOut, uint32_t* pnUnits) {
    // Count first, so the output grows once and is untouched on refusal.
    size_t nUnits = strName.size();
    if constexpr (sizeof(wchar_t) != 2) {
        for (wchar_t ch : strName) {
            const auto nValue = static_cast<uint32_t>(ch);
            if ((nValue >= g_nHighFirst && nValue < g_nSurrogateEnd) || nValue > g_nMaxScalar) return false;
            if (nValue >= g_nPlaneOne) ++nUnits;  // a surrogate pair
        }
    }
    const size_t nAt = pOut->size();
    pOut->resize(nAt + 2 * nUnits);
    uint8_t* p = pOut->data() + nAt;
    for (wchar_t ch : strName) {
        const auto nValue = static_cast<uint32_t>(ch);
        if (sizeof(wchar_t) == 2 || nValue < g_nPlaneOne) {
            PutUnit(p, nValue & 0xFFFFu);  // UTF-16 already, or one unit
            p += 2;
        } else {
            const uint32_t nRest = nValue - g_nPlaneOne;
            PutUnit(p, g_nHighFirst + (nRest >> 10));
            PutUnit(p + 2, g_nLowFirst + (nRest & 0x3FFu));
            p += 4;
        }
    }
    *pnUnits = static_cast<uint32_t>(nUnits);
    return true;
}

namespace {
uint32_t UnitAt(const uint8_t* p, uint32_t i) {
    return static_cast<uint32_t>(p[2 * i]) | static_cast<uint32_t>(p[2 * i + 1]) << 8;
}
bool IsHigh(uint32_t nUnit) {
    return nUnit >= g_nHighFirst && nUnit < g_nLowFirst;
}
[[maybe_unused]] bool IsLow(uint32_t nUnit) {
    return nUnit >= g_nLowFirst && nUnit < g_nSurrogateEnd;
}

// A name with a surrogate pair (4-byte wchar_t only): counted, then filled.
[[maybe_unused]] void DecodeWithPairs(const uint8_t* p, uint32_t nUnits, std::wstring* pName) {
    // Each high surrogate followed by a low one is one character less.
    uint32_t nChars = nUnits;
    for (uint32_t i = 0; i + 1 < nUnits; ++i) {
        if (IsHigh(UnitAt(p, i)) && IsLow(UnitAt(p, i + 1))) {
            --nChars;
            ++i;
        }
    }
    pName->resize(nChars);
    wchar_t* pOut = pName->data();
    for (uint32_t i = 0; i < nUnits; ++i) {
        const uint32_t nUnit = UnitAt(p, i);
        if (IsHigh(nUnit) && i + 1 < nUnits && IsLow(UnitAt(p, i + 1))) {
            *pOut++ = static_cast<wchar_t>(g_nPlaneOne + ((nUnit - g_nHighFirst) << 10) +
                                           (UnitAt(p, i + 1) - g_nLowFirst));
            ++i;
        } else {
            *pOut++ = static_cast<wchar_t>(nUnit);
        }
    }
}

}  // namespace

// Sized once and filled in place (an open decodes every name of the file):
// one unit is one character until a high surrogate shows up.
void DecodeUtf16Name(const uint8_t* p, uint32_t nUnits, std::wstring* pName) {
    pName->resize(nUnits);
    wchar_t* pOut = pName->data();
    for (uint32_t i = 0; i < nUnits; ++i) {
        const uint32_t nUnit = UnitAt(p, i);
        if constexpr (sizeof(wchar_t) != 2) {
            if (IsHigh(nUnit)) return DecodeWithPairs(p, nUnits, pName);
        }
        pOut[i] = static_cast<wchar_t>(nUnit);
    }
}

std::wstring DecodeUtf16Name(const uint8_t* p, uint32_t nUnits) {
    std::wstring strName;
    DecodeUtf16Name(p, nUnits, &strName);
    return strName;
}

bool IsUtf16Name(const std::wstring& strName, const uint8_t* p, uint32_t nUnits) {
    // The common name, one unit per character below the surrogates: a
    // plain comparison. Anything else is decided by the full rules below.
    if (strName.size() == nUnits) {
        uint32_t i = 0;
        while (i < nUnits && static_cast<uint32_t>(strName[i]) < g_nHighFirst &&
               UnitAt(p, i) == static_cast<uint32_t>(strName[i])) {
            ++i;
        }
        if (i == nUnits) return true;
        if (static_cast<uint32_t>(strName[i]) < g_nHighFirst) return false;  // a character differs
    }
    uint32_t i = 0;
    for (wchar_t ch : strName) {
        const auto nValue = static_cast<uint32_t>(ch);
        if (sizeof(wchar_t) == 2 || nValue < g_nPlaneOne) {
            if constexpr (sizeof(wchar_t) != 2) {
                if (nValue >= g_nHighFirst && nValue < g_nSurrogateEnd) return false;  // refused by the encoding
            }
            if (i >= nUnits || UnitAt(p, i) != (nValue & 0xFFFFu)) return false;
            ++i;
        } else {
            if (nValue > g_nMaxScalar) return false;
            const uint32_t nRest = nValue - g_nPlaneOne;
            if (nUnits - i < 2 || UnitAt(p, i) != g_nHighFirst + (nRest >> 10) ||
                UnitAt(p, i + 1) != g_nLowFirst + (nRest & 0x3FFu)) {
                return false;
            }
            i += 2;
        }
    }
    return i == nUnits;
}

}  // namespace Cla
