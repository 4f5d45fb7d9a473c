// Feature names on disk: UTF-16LE code units, whatever the width of
// wchar_t (2 bytes on Windows, 4 on Linux), so names round-trip between
// the two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Cla {

// Appends the UTF-16LE bytes of strName to *pOut; sets *pnUnits to the
// number of code units. False (and *pOut unchanged) when a 4-byte wchar_t
// holds no Unicode scalar value (a surrogate or above U+10FFFF), which
// UTF-16 cannot carry back unchanged.
bool EncodeUtf16Name(const std::wstring& strName, std::vector<uint8_t>* pOut, uint32_t* pnUnits);

// The name of nUnits UTF-16LE code units at p (2 * nUnits bytes, checked by
// the caller). Surrogate pairs become one wchar_t where wchar_t is 4 bytes;
// a lone surrogate is kept as its own value.
std::wstring DecodeUtf16Name(const uint8_t* p, uint32_t nUnits);
// The same into *pName, reusing its storage.
void DecodeUtf16Name(const uint8_t* p, uint32_t nUnits, std::wstring* pName);

// Whether the nUnits UTF-16LE code units at p are exactly what
// EncodeUtf16Name makes of strName (false for a name it refuses): a name
// compared without encoding it.
bool IsUtf16Name(const std::wstring& strName, const uint8_t* p, uint32_t nUnits);

}  // namespace Cla
