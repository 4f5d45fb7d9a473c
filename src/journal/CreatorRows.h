// Batches of the writer given as a fill of its rows rather than as
// QVDjnlEvent objects: the C interface packs its records straight into the
// rows the file places.
#pragma once

#include <QVClaFile.h>
#include <QVDjnlDeviceJournalCreator.h>
#include <QVDjnlEvent.h>

#include <cstddef>
#include <functional>

namespace Djnl {

struct CreatorRows {
    // As AddEvents with nCount events: pfnFill (from pContext) writes
    // rows of the log's own layout (EventRow.h) for events nFirst ..; a
    // file of another layout gets eventAt(i) value by value instead.
    static size_t AddRows(QVDjnlDeviceJournalCreator& creator, size_t nCount, QVClaRowFill pfnFill,
                          const void* pContext, const std::function<QVDjnlEvent(size_t)>& eventAt);
};

}  // namespace Djnl
