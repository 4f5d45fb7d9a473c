// qvdjnl_writer: a QVDjnlDeviceJournalCreator behind a lock.
#include "CApi.h"

#include <QVDjnlDeviceJournalCreator.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

// Every call holds m_Mutex for its whole length, so that the creator (one
// thread per object) sees one call at a time and a batch is one run of rows.
struct qvdjnl_writer {
    explicit qvdjnl_writer(const std::filesystem::path& path) : m_Creator(path) {}

    std::mutex m_Mutex;
    QVDjnlDeviceJournalCreator m_Creator;
};

namespace {

int FailureOf(const qvdjnl_writer& writer) {
    return Djnl::CFailureFrom(writer.m_Creator, QVDJNL_IO_ERROR);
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
        // One batch of the creator: each event is converted as its row is
        // packed, so no copy of the batch is made.
        *stored = w->m_Creator.AddEvents(count, [events](size_t nIndex) {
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
