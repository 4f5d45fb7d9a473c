#include "EventRow.h"

#include "QVDjnlFeatureSetups.h"

#include <QVClaFile.h>
#include <QVClaTypeTraits.h>

#include <cstring>

namespace Djnl {

namespace {

// Widths of the ten values, in schema order, as their stored forms give them.
constexpr std::array<size_t, g_nEventValues> g_anWidth{
    QVClaTypeTraits<QVCmnTimeDiff>::ms_nSize, QVClaTypeTraits<int32_t>::ms_nSize,
    QVClaTypeTraits<int32_t>::ms_nSize,       QVClaTypeTraits<int32_t>::ms_nSize,
    QVClaTypeTraits<bool>::ms_nSize,          QVClaTypeTraits<int32_t>::ms_nSize,
    QVClaTypeTraits<bool>::ms_nSize,          QVClaTypeTraits<int64_t>::ms_nSize,
    QVClaTypeTraits<double>::ms_nSize,        QVClaTypeTraits<QVCmnTimeDiff>::ms_nSize,
};

constexpr std::array<uint32_t, g_nEventValues> OwnOffsets() {
    std::array<uint32_t, g_nEventValues> anOffset{};
    uint32_t nAt = 0;
    for (size_t i = 0; i < g_nEventValues; ++i) {
        anOffset[i] = nAt;
        nAt += static_cast<uint32_t>(g_anWidth[i]);
    }
    return anOffset;
}
constexpr std::array<uint32_t, g_nEventValues> g_anOwnOffset = OwnOffsets();
static_assert(g_anOwnOffset[g_nEventValues - 1] + g_anWidth[g_nEventValues - 1] == g_nOwnRowBytes,
              "the log's own row");
static_assert(g_nRowPad >= 8, "the pad holds the widest value");

template <class T>
void Put(uint8_t* pRow, size_t nValue, const T& value) {
    typename QVClaTypeTraits<T>::Bytes aBytes;
    QVClaTypeTraits<T>::Convert2Bytes(&aBytes, value);
    std::memcpy(pRow + g_anOwnOffset[nValue], aBytes.data(), aBytes.size());
}

template <class T>
void Get(const uint8_t* pRow, const std::array<uint32_t, g_nEventValues>& anOffset, size_t nValue, T* pValue) {
    typename QVClaTypeTraits<T>::Bytes aBytes;
    std::memcpy(aBytes.data(), pRow + anOffset[nValue], aBytes.size());
    QVClaTypeTraits<T>::Convert2Type(pValue, &aBytes);
}

}  // namespace

void UnpackOwnEvent(const uint8_t* pRow, QVDjnlEvent* pEvent) {
    QVDjnlSignalValue& value = pEvent->m_SignalValue;
    Get(pRow, g_anOwnOffset, 0, &pEvent->m_tdTime);
    Get(pRow, g_anOwnOffset, 1, &pEvent->m_nDeviceId);
    Get(pRow, g_anOwnOffset, 2, &pEvent->m_nCommandId);
    Get(pRow, g_anOwnOffset, 3, &pEvent->m_nSignalId);
    Get(pRow, g_anOwnOffset, 4, &value.m_bValid);
    Get(pRow, g_anOwnOffset, 5, &value.m_nType);
    Get(pRow, g_anOwnOffset, 6, &value.m_bValue);
    Get(pRow, g_anOwnOffset, 7, &value.m_llValue);
    Get(pRow, g_anOwnOffset, 8, &value.m_dValue);
    Get(pRow, g_anOwnOffset, 9, &value.m_tdValue);
}

EventRowLayout LayoutOf(const QVClaFile& file, const QVDjnlFeatureIndices& indices) {
    EventRowLayout layout;
    layout.m_nRowBytes = file.GetRowSize();
    bool bOwn = layout.m_nRowBytes == g_nOwnRowBytes && file.GetNrOfSampleFeatures() == g_nEventValues;
    bool bComplete = true;
    for (size_t i = 0; i < g_nEventValues; ++i) {
        const int32_t nIndex = (indices.*g_aSampleFeatures[i].m_pIndex).m_nIndex;
        size_t nOffset = 0;
        size_t nWidth = 0;
        // A feature whose width is not its value's reads as absent, as a
        // value read with the wrong width would.
        if (nIndex >= 0 && file.GetSampleLayout(static_cast<size_t>(nIndex), &nOffset, &nWidth) &&
            nWidth == g_anWidth[i]) {
            layout.m_anOffset[i] = static_cast<uint32_t>(nOffset);
        } else {
            layout.m_anOffset[i] = static_cast<uint32_t>(layout.m_nRowBytes);
            bComplete = false;
        }
        bOwn = bOwn && layout.m_anOffset[i] == g_anOwnOffset[i];
    }
    layout.m_bOwn = bOwn;
    layout.m_bComplete = bComplete;
    return layout;
}

void PackEvent(const QVDjnlEvent& event, uint8_t* pRow) {
    const QVDjnlSignalValue& value = event.m_SignalValue;
    Put(pRow, 0, event.m_tdTime);
    Put(pRow, 1, event.m_nDeviceId);
    Put(pRow, 2, event.m_nCommandId);
    Put(pRow, 3, event.m_nSignalId);
    Put(pRow, 4, value.m_bValid);
    Put(pRow, 5, value.m_nType);
    Put(pRow, 6, value.m_bValue);
    Put(pRow, 7, value.m_llValue);
    Put(pRow, 8, value.m_dValue);
    Put(pRow, 9, value.m_tdValue);
}

void UnpackEvent(const uint8_t* pRow, const std::array<uint32_t, g_nEventValues>& layout, bool bWithValid,
                 QVDjnlEvent* pEvent) {

    QVDjnlSignalValue& value = pEvent->m_SignalValue;
    Get(pRow, layout, 0, &pEvent->m_tdTime);
    Get(pRow, layout, 1, &pEvent->m_nDeviceId);
    Get(pRow, layout, 2, &pEvent->m_nCommandId);
    Get(pRow, layout, 3, &pEvent->m_nSignalId);
    if (bWithValid) {
        Get(pRow, layout, 4, &value.m_bValid);
    } else {
        value.m_bValid = false;  // as Clear leaves it
    }
    Get(pRow, layout, 5, &value.m_nType);
    Get(pRow, layout, 6, &value.m_bValue);
    Get(pRow, layout, 7, &value.m_llValue);
    Get(pRow, layout, 8, &value.m_dValue);
    Get(pRow, layout, 9, &value.m_tdValue);
}

}  // namespace Djnl
