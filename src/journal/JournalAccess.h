// What the library's C interface reaches inside a journal: its rows
// checked in place, so that they go into the C records without a
// QVDjnlEvent between.
#pragma once

#include <QVClaFile.h>
#include <QVClaRowVisitor.h>
#include <QVDjnlDeviceJournal.h>

#include <cstddef>
#include <cstdint>

namespace Djnl {

struct JournalAccess {
    // The log's own row layout, with "SignalValueValid" (g_aSchemaFeatures'
    // row offsets): what a visitor may unpack without the layout.
    static bool OwnRows(const QVDjnlDeviceJournal& journal);
    // QVClaFile::VisitSampleRows of the journal's rows; a read that stops
    // short notes damage as GetEvents does (GetStatus tells).
    static size_t VisitRows(const QVDjnlDeviceJournal& journal, int64_t llFirst, size_t nCount,
                            QVClaRowVisitor pfnVisit, void* pContext);
    static const QVClaFile& File(const QVDjnlDeviceJournal& journal);
};

}  // namespace Djnl
