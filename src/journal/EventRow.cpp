/*
 * Works out where an event's values lie in a file's rows and unpacks rows by those offsets. The
 * journal calls LayoutOf once when it opens and keeps the result; UnpackEvent then serves the rows
 * that are not in the log's own layout. A value the file lacks gets the offset just past the row,
 * so unpacking reads zeros there without a test per value.
 */
#include "EventRow.h"

#include "QVDjnlFeatureSetups.h"

#include <QVClaFile.h>
#include <QVClaTypeTraits.h>

#include <cstring>

namespace Djnl {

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
            nWidth == RowDetail::g_anWidth[i]) {
            layout.m_anOffset[i] = static_cast<uint32_t>(nOffset);
        } else {
            layout.m_anOffset[i] = static_cast<uint32_t>(layout.m_nRowBytes);
            bComplete = false;
        }
        // An absent value also clears bOwn: its offset would be 50, past every offset of the own
        // layout. So an own layout is complete too.
        bOwn = bOwn && layout.m_anOffset[i] == RowDetail::g_anOwnOffset[i];
    }
    layout.m_bOwn = bOwn;
    layout.m_bComplete = bComplete;
    return layout;
}


// The numbers 0 to 9 index the offsets in schema order and must match g_aSampleFeatures and
// PackEvent.
void UnpackEvent(const uint8_t* pRow, const std::array<uint32_t, g_nEventValues>& layout, bool bWithValid,
                 QVDjnlEvent* pEvent) {

    QVDjnlSignalValue& value = pEvent->m_SignalValue;
    RowDetail::Get(pRow, layout, 0, &pEvent->m_tdTime);
    RowDetail::Get(pRow, layout, 1, &pEvent->m_nDeviceId);
    RowDetail::Get(pRow, layout, 2, &pEvent->m_nCommandId);
    RowDetail::Get(pRow, layout, 3, &pEvent->m_nSignalId);
    if (bWithValid) {
        RowDetail::Get(pRow, layout, 4, &value.m_bValid);
    } else {
        // Set explicitly because the journal reuses records, which may still hold true from an
        // earlier event.
        value.m_bValid = false;  // as Clear leaves it
    }
    RowDetail::Get(pRow, layout, 5, &value.m_nType);
    RowDetail::Get(pRow, layout, 6, &value.m_bValue);
    RowDetail::Get(pRow, layout, 7, &value.m_llValue);
    RowDetail::Get(pRow, layout, 8, &value.m_dValue);
    RowDetail::Get(pRow, layout, 9, &value.m_tdValue);
}

}  // namespace Djnl
