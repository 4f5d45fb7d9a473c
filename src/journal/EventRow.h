// An event as one row of the log's ten sample features: where each value
// lies in the row's bytes, and packing and unpacking them.
#pragma once

#include <QVDjnlEvent.h>
#include <QVDjnlFeatureIndices.h>
#include <QVDjnlSchema.h>
#include <QVClaTypeTraits.h>

#include <cstring>

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class QVClaFile;

namespace Djnl {

// The ten values of a row, in schema order (ESchemaFeature eTime ..
// eSignalValueDuration): value k is schema feature g_nGlobalSchemaFeatures + k.
inline constexpr size_t g_nEventValues = g_nSampleSchemaFeatures;

struct EventRowLayout {
    // Byte offset of each value in a row; a value the file lacks (or holds
    // with another width) points at the zero bytes after the row.
    std::array<uint32_t, g_nEventValues> m_anOffset{};
    size_t m_nRowBytes = 0;    // the file's row size
    bool m_bOwn = false;       // the log's own layout: the writer may pack rows
    bool m_bComplete = false;  // every value is in the row: no pad needed
};

// Bytes of a row of the log's own layout.
inline constexpr size_t g_nOwnRowBytes = g_nRowValueBytes;
// Zero bytes a row buffer holds after the row, for the values a file lacks.
inline constexpr size_t g_nRowPad = 8;

// Where the file's features, as the index table maps them, lie in its rows.
EventRowLayout LayoutOf(const QVClaFile& file, const QVDjnlFeatureIndices& indices);

// From a row at pRow, the values at anOffset (an EventRowLayout's); unless
// the layout is complete, the row must be followed by g_nRowPad zero bytes.
// Without "SignalValueValid" (bWithValid false) m_bValid stays false.
void UnpackEvent(const uint8_t* pRow, const std::array<uint32_t, g_nEventValues>& anOffset, bool bWithValid,
                 QVDjnlEvent* pEvent);

// The log's own layout, taken from the schema table, and the inline packing
// and unpacking of its rows (the common case of every event written and read).
namespace RowDetail {
constexpr const SchemaFeature& ValueFeature(size_t nValue) {
    return g_aSchemaFeatures[g_nGlobalSchemaFeatures + nValue];
}
// Value k of a row is schema feature eValue.
constexpr size_t ValueOf(ESchemaFeature eValue) {
    return static_cast<size_t>(eValue) - g_nGlobalSchemaFeatures;
}

constexpr std::array<uint32_t, g_nEventValues> OwnOffsets() {
    std::array<uint32_t, g_nEventValues> anOffset{};
    for (size_t i = 0; i < g_nEventValues; ++i) anOffset[i] = static_cast<uint32_t>(ValueFeature(i).m_nRowOffset);
    return anOffset;
}
inline constexpr std::array<uint32_t, g_nEventValues> g_anOwnOffset = OwnOffsets();
static_assert(g_nRowPad >= 8, "the pad holds the widest value");

template <ESchemaFeature eValue, class T>
inline void Put(uint8_t* pRow, const T& value) {
    static_assert(QVClaTypeTraits<T>::ms_nSize == ValueFeature(ValueOf(eValue)).m_nWidth, "the value's stored form");
    typename QVClaTypeTraits<T>::Bytes aBytes;
    QVClaTypeTraits<T>::Convert2Bytes(&aBytes, value);
    std::memcpy(pRow + g_anOwnOffset[ValueOf(eValue)], aBytes.data(), aBytes.size());
}

template <ESchemaFeature eValue, class T>
inline void Get(const uint8_t* pRow, const std::array<uint32_t, g_nEventValues>& anOffset, T* pValue) {
    static_assert(QVClaTypeTraits<T>::ms_nSize == ValueFeature(ValueOf(eValue)).m_nWidth, "the value's stored form");
    typename QVClaTypeTraits<T>::Bytes aBytes;
    std::memcpy(aBytes.data(), pRow + anOffset[ValueOf(eValue)], aBytes.size());
    QVClaTypeTraits<T>::Convert2Type(pValue, &aBytes);
}

}  // namespace RowDetail

// A row of the log's own layout (g_nOwnRowBytes bytes).
inline void PackEvent(const QVDjnlEvent& event, uint8_t* pRow) {
    using namespace RowDetail;
    const QVDjnlSignalValue& value = event.m_SignalValue;
    Put<eTime>(pRow, event.m_tdTime);
    Put<eDeviceId>(pRow, event.m_nDeviceId);
    Put<eCommandId>(pRow, event.m_nCommandId);
    Put<eSignalId>(pRow, event.m_nSignalId);
    Put<eSignalValueValid>(pRow, value.m_bValid);
    Put<eSignalValueType>(pRow, value.m_nType);
    Put<eSignalValueBoolean>(pRow, value.m_bValue);
    Put<eSignalValueLongLong>(pRow, value.m_llValue);
    Put<eSignalValueDouble>(pRow, value.m_dValue);
    Put<eSignalValueDuration>(pRow, value.m_tdValue);
}

// From a row at pRow, the values at anOffset; without "SignalValueValid"
// (bWithValid false) m_bValid is false.
inline void UnpackEventAt(const uint8_t* pRow, const std::array<uint32_t, g_nEventValues>& anOffset, bool bWithValid,
                          QVDjnlEvent* pEvent) {
    using namespace RowDetail;
    QVDjnlSignalValue& value = pEvent->m_SignalValue;
    Get<eTime>(pRow, anOffset, &pEvent->m_tdTime);
    Get<eDeviceId>(pRow, anOffset, &pEvent->m_nDeviceId);
    Get<eCommandId>(pRow, anOffset, &pEvent->m_nCommandId);
    Get<eSignalId>(pRow, anOffset, &pEvent->m_nSignalId);
    if (bWithValid) {
        Get<eSignalValueValid>(pRow, anOffset, &value.m_bValid);
    } else {
        value.m_bValid = false;  // as Clear leaves it
    }
    Get<eSignalValueType>(pRow, anOffset, &value.m_nType);
    Get<eSignalValueBoolean>(pRow, anOffset, &value.m_bValue);
    Get<eSignalValueLongLong>(pRow, anOffset, &value.m_llValue);
    Get<eSignalValueDouble>(pRow, anOffset, &value.m_dValue);
    Get<eSignalValueDuration>(pRow, anOffset, &value.m_tdValue);
}

// A row of the log's own layout, with "SignalValueValid".
inline void UnpackOwnEvent(const uint8_t* pRow, QVDjnlEvent* pEvent) {
    UnpackEventAt(pRow, RowDetail::g_anOwnOffset, true, pEvent);
}

}  // namespace Djnl
