/*
 * Finds where each event value lies in a file's rows and whether they match the log's own layout,
 * which lets reader and writer handle whole rows at fixed offsets.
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
        // The same i picks the width and the own offset below, so g_aSampleFeatures must keep the
        // schema's value order.
        const int32_t nIndex = (indices.*g_aSampleFeatures[i].m_pIndex).m_nIndex;
        size_t nOffset = 0;
        size_t nWidth = 0;
        // A feature whose width is not its value's reads as absent, as a
        // value read with the wrong width would.
        if (nIndex >= 0 && file.GetSampleLayout(static_cast<size_t>(nIndex), &nOffset, &nWidth) &&
            nWidth == RowDetail::ValueFeature(i).m_nWidth) {
            layout.m_anOffset[i] = static_cast<uint32_t>(nOffset);
        } else {
            layout.m_anOffset[i] = static_cast<uint32_t>(layout.m_nRowBytes);
            bComplete = false;
        }
        // An absent value's offset is the row size, which matches no own offset, so one missing
        // feature also rules out the own layout.
        bOwn = bOwn && layout.m_anOffset[i] == RowDetail::g_anOwnOffset[i];
    }
    layout.m_bOwn = bOwn;
    layout.m_bComplete = bComplete;
    return layout;
}


// The journal unpacks rows of other layouts through this; own rows go inline.
void UnpackEvent(const uint8_t* pRow, const std::array<uint32_t, g_nEventValues>& anOffset, bool bWithValid,
                 QVDjnlEvent* pEvent) {
    UnpackEventAt(pRow, anOffset, bWithValid, pEvent);
}

}  // namespace Djnl
