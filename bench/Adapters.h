// The implementations measured side by side, each behind the small adapter
// interface of BenchBodies.h: the log itself and the baselines.
#pragma once

#include "BenchFixture.h"

#include <QVDjnl.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>

struct sqlite3;
struct sqlite3_stmt;

namespace Bench {

// The log's writer: AddEvent, which stores every event in the file before
// it returns.
class DjnlWriter {
public:
    static constexpr const char* ms_pszName = "djnl";
    explicit DjnlWriter(const std::filesystem::path& path) : m_Writer(path) {}
    bool IsValid() const { return true; }  // the writer has no such query: a failed create fails Append
    QV_BENCH_OUT_OF_LINE bool Append(const QVDjnlEvent& event, int64_t nRow);
    bool Finish() { return true; }  // every row is in the file already
    QVDjnlDeviceJournalCreator& Writer() { return m_Writer; }

private:
    QVDjnlDeviceJournalCreator m_Writer;
};

class DjnlReader {
public:
    explicit DjnlReader(const std::filesystem::path& path) : m_Reader(path) {}
    bool IsValid() const { return m_Reader.IsValid(); }
    int64_t Count() const { return m_Reader.GetNrOfEvents(); }
    QV_BENCH_OUT_OF_LINE bool Get(int64_t nRow, QVDjnlEvent* pEvent) const;
    const QVDjnlDeviceJournal& Reader() const { return m_Reader; }

private:
    QVDjnlDeviceJournal m_Reader;
};

// The raw limit of a kill-safe layout: a 64-byte header whose first 8 bytes
// count the rows and whose next 8 name the layout (a tag and the row size,
// which the reader checks), then packed 50-byte rows, all written through one shared
// mapping of the whole file that grows in steps (space reserved with
// posix_fallocate first, so a full disk is a failed append, not SIGBUS).
// A row is written before the count that makes it visible.
class RawMappedWriter {
public:
    static constexpr const char* ms_pszName = "raw";
    static constexpr size_t ms_nHeaderSize = 64;
    static constexpr uint32_t ms_nTag = 0x57415251u;  // "QRAW", little-endian
    static constexpr size_t ms_nGrowBytes = size_t{64} << 20;

    explicit RawMappedWriter(const std::filesystem::path& path);
    ~RawMappedWriter();
    RawMappedWriter(const RawMappedWriter&) = delete;
    RawMappedWriter& operator=(const RawMappedWriter&) = delete;

    bool IsValid() const { return m_pMap != nullptr; }
    QV_BENCH_OUT_OF_LINE bool Append(const QVDjnlEvent& event, int64_t nRow);
    bool Finish() { return IsValid(); }

private:
    [[nodiscard]] bool Grow(size_t nMinBytes);

    int m_nFd = -1;
    uint8_t* m_pMap = nullptr;
    size_t m_nMapBytes = 0;
    int64_t m_llRows = 0;
};

class RawMappedReader {
public:
    explicit RawMappedReader(const std::filesystem::path& path);
    ~RawMappedReader();
    RawMappedReader(const RawMappedReader&) = delete;
    RawMappedReader& operator=(const RawMappedReader&) = delete;

    bool IsValid() const { return m_pMap != nullptr; }
    int64_t Count() const;
    QV_BENCH_OUT_OF_LINE bool Get(int64_t nRow, QVDjnlEvent* pEvent) const;

private:
    const uint8_t* m_pMap = nullptr;
    size_t m_nMapBytes = 0;
    int64_t m_llMaxRows = 0;  // rows the mapping can hold
};

// Packed rows through a stdio buffer (glibc's default size): the cheapest
// way to a file, but nothing is in the file until the buffer goes out.
class FwriteWriter {
public:
    static constexpr const char* ms_pszName = "fwrite";
    explicit FwriteWriter(const std::filesystem::path& path);
    ~FwriteWriter();
    FwriteWriter(const FwriteWriter&) = delete;
    FwriteWriter& operator=(const FwriteWriter&) = delete;

    bool IsValid() const { return m_pFile != nullptr; }
    QV_BENCH_OUT_OF_LINE bool Append(const QVDjnlEvent& event, int64_t nRow);
    bool Finish();

private:
    std::FILE* m_pFile = nullptr;
};

// One pwrite system call per packed row: kill-safe without a mapping.
class PwriteWriter {
public:
    static constexpr const char* ms_pszName = "pwrite";
    explicit PwriteWriter(const std::filesystem::path& path);
    ~PwriteWriter();
    PwriteWriter(const PwriteWriter&) = delete;
    PwriteWriter& operator=(const PwriteWriter&) = delete;

    bool IsValid() const { return m_nFd >= 0; }
    QV_BENCH_OUT_OF_LINE bool Append(const QVDjnlEvent& event, int64_t nRow);
    bool Finish() { return IsValid(); }

private:
    int m_nFd = -1;
};

// SQLite with its default settings: a table of ten columns (rowid = row + 1),
// one prepared INSERT per event, all inside one transaction that Finish
// commits.
class SqliteWriter {
public:
    static constexpr const char* ms_pszName = "sqlite";
    explicit SqliteWriter(const std::filesystem::path& path);
    ~SqliteWriter();
    SqliteWriter(const SqliteWriter&) = delete;
    SqliteWriter& operator=(const SqliteWriter&) = delete;

    bool IsValid() const { return m_pInsert != nullptr; }
    QV_BENCH_OUT_OF_LINE bool Append(const QVDjnlEvent& event, int64_t nRow);
    bool Finish();

private:
    sqlite3* m_pDb = nullptr;
    sqlite3_stmt* m_pInsert = nullptr;
    bool m_bInTransaction = false;
};

// SELECT by rowid with one prepared statement.
class SqliteReader {
public:
    explicit SqliteReader(const std::filesystem::path& path);
    ~SqliteReader();
    SqliteReader(const SqliteReader&) = delete;
    SqliteReader& operator=(const SqliteReader&) = delete;

    bool IsValid() const { return m_pSelect != nullptr; }
    int64_t Count() const;
    QV_BENCH_OUT_OF_LINE bool Get(int64_t nRow, QVDjnlEvent* pEvent) const;

private:
    sqlite3* m_pDb = nullptr;
    sqlite3_stmt* m_pSelect = nullptr;
};

// A cursor in rowid order, stepped once per row; a row other than the next
// one restarts the cursor there. SQLite's natural sequential read.
class SqliteScanReader {
public:
    explicit SqliteScanReader(const std::filesystem::path& path);
    ~SqliteScanReader();
    SqliteScanReader(const SqliteScanReader&) = delete;
    SqliteScanReader& operator=(const SqliteScanReader&) = delete;

    bool IsValid() const { return m_pScan != nullptr; }
    int64_t Count() const;
    QV_BENCH_OUT_OF_LINE bool Get(int64_t nRow, QVDjnlEvent* pEvent);

private:
    sqlite3* m_pDb = nullptr;
    sqlite3_stmt* m_pScan = nullptr;
    int64_t m_llNext = -1;  // the row the next step gives; -1 = not started
};

}  // namespace Bench
