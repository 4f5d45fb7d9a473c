// qvdjnl_rows: a run of a log's rows checked in place, in a mapping that
// outlives the reader (QVClaMappedRows).
#include "CApi.h"
#include "CApiReaderHandle.h"

#include "JournalAccess.h"

#include <QVClaMappedRows.h>
#include <QVDjnlSchema.h>

#include <memory>
#include <mutex>

static_assert(QVDJNL_ROW_STRIDE == Djnl::g_nRowStride, "the stride of the log's own rows");

// A handle that reaches the caller has m_pRows set, which qvdjnl_rows_cut relies on when it
// follows the pointer without a check.
struct qvdjnl_rows {
    std::unique_ptr<QVClaMappedRows> m_pRows;
};

extern "C" {

int qvdjnl_reader_map_rows(qvdjnl_reader* r, int64_t first, size_t count, qvdjnl_rows** rows, const uint8_t** data,
                           int* own_layout, size_t* checked) {
    Djnl::ClearLastOsError();
    if (rows != nullptr) *rows = nullptr;
    if (data != nullptr) *data = nullptr;
    if (own_layout != nullptr) *own_layout = 0;
    if (checked != nullptr) *checked = 0;
    if (r == nullptr || rows == nullptr || data == nullptr || own_layout == nullptr || checked == nullptr) {
        return QVDJNL_INVALID_ARGUMENT;
    }
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(r->m_Mutex);
        const QVDjnlDeviceJournal& journal = r->m_Journal;
        const int64_t llCount = journal.GetNrOfEvents();
        // count is compared with the rows left after first, because first + count could overflow.
        // With 100 rows and first 90, 10 rows are left and a count of 11 is refused.
        if (first < 0 || first > llCount || count > static_cast<uint64_t>(llCount - first)) return QVDJNL_OUT_OF_RANGE;
        // A log of another layout is no error: the call succeeds with *rows null and *own_layout
        // 0, and the caller has to read through qvdjnl_reader_read_events instead.
        if (!Djnl::JournalAccess::OwnRows(journal)) return QVDJNL_OK;
        *own_layout = 1;
        const QVClaFile& file = Djnl::JournalAccess::File(journal);
        auto pHandle = std::make_unique<qvdjnl_rows>();
        pHandle->m_pRows = file.MapSampleRows(first, count, Djnl::g_nRowValueBytes, checked);
        if (!pHandle->m_pRows) {
            // Fewer rows than counted a moment ago without damage: the
            // writer began a new life.
            if (journal.GetStatus() == QVClaStatus::eOk) return QVDJNL_OUT_OF_RANGE;
            return Djnl::CFailureFrom(journal, QVDJNL_DAMAGED);
        }
        *data = pHandle->m_pRows->Data();
        *rows = pHandle.release();
        return QVDJNL_OK;
    });
}

int qvdjnl_rows_cut(const qvdjnl_rows* rows) {
    // -1 marks a null handle, apart from the answers 0 and 1.
    if (rows == nullptr) return -1;
    return rows->m_pRows->WasCut() ? 1 : 0;
}

int qvdjnl_rows_release(qvdjnl_rows* rows) {
    return Djnl::CallGuarded([&] {
        // The reader's lock is not needed, since the mapping does not depend on the reader.
        // Deleting null does nothing.
        delete rows;
        return QVDJNL_OK;
    });
}

}  // extern "C"
