// An event as one row of the log's ten sample features: where each value
// lies in the row's bytes, and packing and unpacking them.
#pragma once

#include <QVDjnlEvent.h>
#include <QVDjnlFeatureIndices.h>
#include <QVClaTypeTraits.h>

#include <cstring>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class QVClaFile;

namespace Djnl {

// The ten values in schema order: "Time", "DeviceId", "CommandId",
// "SignalId", "SignalValueValid", "SignalValueType", "SignalValueBoolean",
// "SignalValueLongLong", "SignalValueDouble", "SignalValueDuration".
inline constexpr size_t g_nEventValues = 10;

struct EventRowLayout {
    // Byte offset of each value in a row; a value the file lacks (or holds
    // with another width) points at the zero bytes after the row.
    std::array<uint32_t, g_nEventValues> m_anOffset{};
    size_t m_nRowBytes = 0;    // the file's row size
    bool m_bOwn = false;       // the log's own layout: the writer may pack rows
    bool m_bComplete = false;  // every value is in the row: no pad needed
};

// Bytes of a row of the log's own layout.
inline constexpr size_t g_nOwnRowBytes = 50;
// Zero bytes a row buffer holds after the row, for the values a file lacks.
inline constexpr size_t g_nRowPad = 8;

// Where the file's features, as the index table maps them, lie in its rows.
EventRowLayout LayoutOf(const QVClaFile& file, const QVDjnlFeatureIndices& indices);

// From a row at pRow, the values at anOffset (an EventRowLayout's); unless
// the layout is complete, the row must be followed by g_nRowPad zero bytes.
// Without "SignalValueValid" (bWithValid false) m_bValid stays false.
void UnpackEvent(const uint8_t* pRow, const std::array<uint32_t, g_nEventValues>& anOffset, bool bWithValid,
                 QVDjnlEvent* pEvent);

// The log's own layout, fixed at compile time, and the inline packing and
// unpacking of its rows (the common case of every event written and read).
namespace RowDetail {
// Widths of the ten values, in schema order, as their stored forms give them.
inline constexpr std::array<size_t, g_nEventValues> g_anWidth{
    QVClaTypeTraits<QVCmnTimeDiff>::ms_nSize, QVClaTypeTraits<int32_t>::ms_nSize,
    QVClaTypeTraits<int32_t>::ms_nSize,       QVClaTypeTraits<int32_t>::ms_nSize,
    QVClaTypeTraits<bool>::ms_nSize,          QVClaTypeTraits<int32_t>::ms_nSize,
    QVClaTypeTraits<bool>::ms_nSize,          QVClaTypeTraits<int64_t>::ms_nSize,
    QVClaTypeTraits<double>::ms_nSize,        QVClaTypeTraits<QVCmnTimeDiff>::ms_nSize,
};

inline constexpr std::array<uint32_t, g_nEventValues> OwnOffsets() {
    std::array<uint32_t, g_nEventValues> anOffset{};
    uint32_t nAt = 0;
    for (size_t i = 0; i < g_nEventValues; ++i) {
        anOffset[i] = nAt;
        nAt += static_cast<uint32_t>(g_anWidth[i]);
    }
    return anOffset;
}
inline constexpr std::array<uint32_t, g_nEventValues> g_anOwnOffset = OwnOffsets();
static_assert(g_anOwnOffset[g_nEventValues - 1] + g_anWidth[g_nEventValues - 1] == g_nOwnRowBytes,
              "the log's own row");
static_assert(g_nRowPad >= 8, "the pad holds the widest value");

template <class T>
inline void Put(uint8_t* pRow, size_t nValue, const T& value) {
    typename QVClaTypeTraits<T>::Bytes aBytes;
    QVClaTypeTraits<T>::Convert2Bytes(&aBytes, value);
    std::memcpy(pRow + g_anOwnOffset[nValue], aBytes.data(), aBytes.size());
}

template <class T>
inline void Get(const uint8_t* pRow, const std::array<uint32_t, g_nEventValues>& anOffset, size_t nValue, T* pValue) {
    typename QVClaTypeTraits<T>::Bytes aBytes;
    std::memcpy(aBytes.data(), pRow + anOffset[nValue], aBytes.size());
    QVClaTypeTraits<T>::Convert2Type(pValue, &aBytes);
}

}  // namespace RowDetail

// A row of the log's own layout (g_nOwnRowBytes bytes).
inline void PackEvent(const QVDjnlEvent& event, uint8_t* pRow) {
    const QVDjnlSignalValue& value = event.m_SignalValue;
    RowDetail::Put(pRow, 0, event.m_tdTime);
    RowDetail::Put(pRow, 1, event.m_nDeviceId);
    RowDetail::Put(pRow, 2, event.m_nCommandId);
    RowDetail::Put(pRow, 3, event.m_nSignalId);
    RowDetail::Put(pRow, 4, value.m_bValid);
    RowDetail::Put(pRow, 5, value.m_nType);
    RowDetail::Put(pRow, 6, value.m_bValue);
    RowDetail::Put(pRow, 7, value.m_llValue);
    RowDetail::Put(pRow, 8, value.m_dValue);
    RowDetail::Put(pRow, 9, value.m_tdValue);
}

// A row of the log's own layout, with "SignalValueValid".
inline void UnpackOwnEvent(const uint8_t* pRow, QVDjnlEvent* pEvent) {
    QVDjnlSignalValue& value = pEvent->m_SignalValue;
    RowDetail::Get(pRow, RowDetail::g_anOwnOffset, 0, &pEvent->m_tdTime);
    RowDetail::Get(pRow, RowDetail::g_anOwnOffset, 1, &pEvent->m_nDeviceId);
    RowDetail::Get(pRow, RowDetail::g_anOwnOffset, 2, &pEvent->m_nCommandId);
    RowDetail::Get(pRow, RowDetail::g_anOwnOffset, 3, &pEvent->m_nSignalId);
    RowDetail::Get(pRow, RowDetail::g_anOwnOffset, 4, &value.m_bValid);
    RowDetail::Get(pRow, RowDetail::g_anOwnOffset, 5, &value.m_nType);
    RowDetail::Get(pRow, RowDetail::g_anOwnOffset, 6, &value.m_bValue);
    RowDetail::Get(pRow, RowDetail::g_anOwnOffset, 7, &value.m_llValue);
    RowDetail::Get(pRow, RowDetail::g_anOwnOffset, 8, &value.m_dValue);
    RowDetail::Get(pRow, RowDetail::g_anOwnOffset, 9, &value.m_tdValue);
}

}  // namespace Djnl
