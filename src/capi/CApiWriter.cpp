// qvdjnl_writer: a QVDjnlDeviceJournalCreator behind a lock.
#include "CApi.h"

#include "CreatorRows.h"
#include "EventRow.h"

#include <QVDjnlDeviceJournalCreator.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

// Every call holds m_Mutex for its whole length, so that the creator (one
// thread per object) sees one call at a time and a batch is one run of rows.
struct qvdjnl_writer {
    // A file that cannot be opened shows in the creator's IsValid, which qvdjnl_writer_create asks
    // before it hands the object out.
    explicit qvdjnl_writer(const std::filesystem::path& path) : m_Creator(path) {}

    std::mutex m_Mutex;
    QVDjnlDeviceJournalCreator m_Creator;
};

namespace {

int FailureOf(const qvdjnl_writer& writer) {
    return Djnl::CFailureFrom(writer.m_Creator, QVDJNL_IO_ERROR);
}

// A record as a row of the log's own layout, value for value what
// EventFromC makes of it (a flag byte other than 0 is true).
inline void PackEventFromC(const qvdjnl_event& in, uint8_t* pRow) {
    using namespace Djnl::RowDetail;
    Put<Djnl::eTime>(pRow, QVCmnTimeDiff(in.time_ns));
    Put<Djnl::eDeviceId>(pRow, in.device);
    Put<Djnl::eCommandId>(pRow, in.command);
    Put<Djnl::eSignalId>(pRow, in.signal);
    Put<Djnl::eSignalValueValid>(pRow, in.value_valid != 0);
    Put<Djnl::eSignalValueType>(pRow, in.value_type);
    Put<Djnl::eSignalValueBoolean>(pRow, in.value_bool != 0);
    Put<Djnl::eSignalValueLongLong>(pRow, in.value_int);
    Put<Djnl::eSignalValueDouble>(pRow, in.value_double);
    Put<Djnl::eSignalValueDuration>(pRow, QVCmnTimeDiff(in.value_duration_ns));
}

void FillRowsFromC(const void* pContext, size_t nFirst, size_t nRows, uint8_t* pRows, size_t nStride) {
    const qvdjnl_event* const pEvents = static_cast<const qvdjnl_event*>(pContext) + nFirst;
    for (size_t i = 0; i < nRows; ++i) PackEventFromC(pEvents[i], pRows + i * nStride);
}

}  // namespace

extern "C" {

int qvdjnl_writer_create(const char* path, qvdjnl_writer** writer) {
    Djnl::ClearLastOsError();
    if (writer == nullptr) return QVDJNL_INVALID_ARGUMENT;
    *writer = nullptr;
    if (path == nullptr) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::filesystem::path fsPath;
        if (!Djnl::PathFromUtf8(path, &fsPath)) return QVDJNL_INVALID_ARGUMENT;
        auto pWriter = std::make_unique<qvdjnl_writer>(fsPath);
        if (!pWriter->m_Creator.IsValid()) {
            return Djnl::CFailureFrom(pWriter->m_Creator, QVDJNL_OPEN_FAILED);
        }
        *writer = pWriter.release();
        return QVDJNL_OK;
    });
}

int qvdjnl_writer_add_events(qvdjnl_writer* w, const qvdjnl_event* events, size_t count, size_t* stored) {
    Djnl::ClearLastOsError();
    if (stored != nullptr) *stored = 0;
    if (w == nullptr || stored == nullptr || (events == nullptr && count != 0)) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(w->m_Mutex);
        // One batch of the creator: each record is packed straight into its
        // row in the file, so neither a copy of the batch nor an event
        // object is made (but for a file of another layout).
        *stored = Djnl::CreatorRows::AddRows(w->m_Creator, count, &FillRowsFromC, events, [events](size_t nIndex) {
            QVDjnlEvent event;
            Djnl::EventFromC(events[nIndex], &event);
            return event;
        });
        return *stored == count ? QVDJNL_OK : FailureOf(*w);
    });
}

int qvdjnl_writer_set_start_time(qvdjnl_writer* w, int64_t unix_ns) {
    Djnl::ClearLastOsError();
    if (w == nullptr) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(w->m_Mutex);
        return w->m_Creator.SetStartTime(QVCmnTime::FromNanosecondsSinceEpoch(unix_ns)) ? QVDJNL_OK : FailureOf(*w);
    });
}

int qvdjnl_writer_set_duration(qvdjnl_writer* w, int64_t ns) {
    Djnl::ClearLastOsError();
    if (w == nullptr) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(w->m_Mutex);
        return w->m_Creator.SetDuration(QVCmnTimeDiff(ns)) ? QVDJNL_OK : FailureOf(*w);
    });
}

int qvdjnl_writer_set_sample_rate(qvdjnl_writer* w, double hz) {
    Djnl::ClearLastOsError();
    if (w == nullptr) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(w->m_Mutex);
        return w->m_Creator.SetSampleRate(hz) ? QVDJNL_OK : FailureOf(*w);
    });
}

int qvdjnl_writer_set_devices(qvdjnl_writer* w, const qvdjnl_device_info* devices, size_t count) {
    Djnl::ClearLastOsError();
    if (w == nullptr || (devices == nullptr && count != 0) || count > QVDJNL_MAX_DEVICES) {
        return QVDJNL_INVALID_ARGUMENT;
    }
    return Djnl::CallGuarded([&] {
        std::vector<QVDjnlDeviceInfo> devicesInfo;
        devicesInfo.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            devicesInfo.emplace_back(devices[i].value1, devices[i].value2, devices[i].value3);
        }
        std::lock_guard<std::mutex> lock(w->m_Mutex);
        return w->m_Creator.SetDevicesInfo(devicesInfo) ? QVDJNL_OK : FailureOf(*w);
    });
}

int qvdjnl_writer_flush(qvdjnl_writer* w) {
    Djnl::ClearLastOsError();
    if (w == nullptr) return QVDJNL_INVALID_ARGUMENT;
    return Djnl::CallGuarded([&] {
        std::lock_guard<std::mutex> lock(w->m_Mutex);
        return w->m_Creator.Flush() ? QVDJNL_OK : FailureOf(*w);
    });
}

int qvdjnl_writer_close(qvdjnl_writer* w) {
    // The handle goes whatever the close gives: a log that could not be
    // completed stays as it is (every event added before is readable).
    return Djnl::CallGuarded([&] {
        std::unique_ptr<qvdjnl_writer> pWriter(w);
        if (pWriter == nullptr) return QVDJNL_OK;
        return pWriter->m_Creator.Close() ? QVDJNL_OK : QVDJNL_IO_ERROR;
    });
}

}  // extern "C"
