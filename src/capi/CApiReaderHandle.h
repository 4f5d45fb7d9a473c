// The reader handle of the C interface, shared by the calls that read
// events (CApiReader.cpp) and those that map rows (CApiRows.cpp).
#pragma once

#include <qvdjnl_c.h>

#include <QVDjnlDeviceJournal.h>
#include <QVDjnlEvent.h>

#include <filesystem>
#include <mutex>
#include <vector>

// Every call holds m_Mutex for its whole length: the journal (one thread
// per object) keeps read buffers and its damage finding without a lock.
struct qvdjnl_reader {
    explicit qvdjnl_reader(const std::filesystem::path& path) : m_Journal(path) {}

    std::mutex m_Mutex;
    QVDjnlDeviceJournal m_Journal;
    std::vector<QVDjnlEvent> m_aEvents;  // a run on its way out, reused
};
