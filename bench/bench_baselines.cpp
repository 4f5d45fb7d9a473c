// The alternatives a caller would otherwise use, on the same 50-byte event:
// the raw mapped layout (the limit), buffered fwrite, one pwrite per event
// and SQLite.
#include "Adapters.h"
#include "BenchBodies.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace Bench {
namespace {

// The columns in the order of the packed row.
constexpr const char* g_pszSqliteCreate =
    "CREATE TABLE events(time INTEGER, device_id INTEGER, command_id INTEGER, signal_id INTEGER,"
    " value_valid INTEGER, value_type INTEGER, value_boolean INTEGER, value_longlong INTEGER,"
    " value_double REAL, value_duration INTEGER)";
// The order fixes the numbering used on both sides. Binds count from 1 and result columns from 0,
// so value_double is ?9 in SqliteWriter::Append but column 8 in SqliteColumnsToEvent; a change
// here must be made in both places.
constexpr const char* g_pszSqliteColumns =
    "time, device_id, command_id, signal_id, value_valid, value_type, value_boolean, value_longlong,"
    " value_double, value_duration";

[[nodiscard]] bool SqliteExec(sqlite3* pDb, const char* pszSql) {
    return sqlite3_exec(pDb, pszSql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Gives an open handle that the caller must close, or null.
sqlite3* SqliteOpen(const std::filesystem::path& path, int nFlags) {
    sqlite3* pDb = nullptr;
    if (sqlite3_open_v2(path.c_str(), &pDb, nFlags, nullptr) != SQLITE_OK) {
        sqlite3_close(pDb);  // a handle is returned even on failure
        return nullptr;
    }
    return pDb;
}

// A null pDb is passed through as a null statement, so the constructors chain open and prepare
// without a check between them, and IsValid sees either failure. The caller finalizes the result.
sqlite3_stmt* SqlitePrepare(sqlite3* pDb, const std::string& strSql) {
    sqlite3_stmt* pStmt = nullptr;
    if (pDb == nullptr ||
        sqlite3_prepare_v2(pDb, strSql.c_str(), static_cast<int>(strSql.size()), &pStmt, nullptr) != SQLITE_OK) {
        return nullptr;
    }
    return pStmt;
}

// Columns 0 .. 9 of the current row of pStmt into the event.
void SqliteColumnsToEvent(sqlite3_stmt* pStmt, QVDjnlEvent* pEvent) {
    // The time, the long long and the duration need the 64-bit call; sqlite3_column_int would cut
    // them to their low 32 bits.
    pEvent->m_tdTime = QVCmnTimeDiff(sqlite3_column_int64(pStmt, 0));
    pEvent->m_nDeviceId = sqlite3_column_int(pStmt, 1);
    pEvent->m_nCommandId = sqlite3_column_int(pStmt, 2);
    pEvent->m_nSignalId = sqlite3_column_int(pStmt, 3);
    pEvent->m_SignalValue.m_bValid = sqlite3_column_int(pStmt, 4) != 0;
    pEvent->m_SignalValue.m_nType = sqlite3_column_int(pStmt, 5);
    pEvent->m_SignalValue.m_bValue = sqlite3_column_int(pStmt, 6) != 0;
    pEvent->m_SignalValue.m_llValue = sqlite3_column_int64(pStmt, 7);
    pEvent->m_SignalValue.m_dValue = sqlite3_column_double(pStmt, 8);
    pEvent->m_SignalValue.m_tdValue = QVCmnTimeDiff(sqlite3_column_int64(pStmt, 9));
}

// The highest rowid equals the number of rows, because the writer inserts from rowid 1 on without
// gaps or deletions. SQLite finds it at the end of the table's tree, where count(*) would walk the
// whole table.
int64_t SqliteMaxRowid(sqlite3* pDb) {
    sqlite3_stmt* pStmt = SqlitePrepare(pDb, "SELECT max(rowid) FROM events");
    if (pStmt == nullptr) return -1;
    // On an empty table max() still yields one row, holding NULL, which reads as 0. So 0 means no
    // rows and -1 a failed query.
    const int64_t ll = sqlite3_step(pStmt) == SQLITE_ROW ? sqlite3_column_int64(pStmt, 0) : -1;
    sqlite3_finalize(pStmt);
    return ll;
}

// Loops because pwrite may store only a part: if 20 of 50 bytes go out at offset 100, the next
// round writes the other 30 at 120.
[[nodiscard]] bool WriteAllAt(int fd, const uint8_t* p, size_t nBytes, off_t llOffset) {
    while (nBytes > 0) {
        const ssize_t n = pwrite(fd, p, nBytes, llOffset);
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as a failure too, otherwise the loop could spin without progress.
        if (n <= 0) return false;
        p += n;
        nBytes -= static_cast<size_t>(n);
        llOffset += n;
    }
    return true;
}

// Every row of a raw mapped file, one Get each; -1 when one reads back
// wrong.
double ScanRawMapped(const std::filesystem::path& path, int64_t nEvents) {
    // The clock starts before the reader exists, so opening and mapping are part of the figure.
    const Clock::time_point tStart = Clock::now();
    const RawMappedReader reader(path);
    // A reader that failed to open counts -1, so this test covers that case as well.
    if (reader.Count() != nEvents) return -1;
    QVDjnlEvent event;
    for (int64_t nRow = 0; nRow < nEvents; ++nRow) {
        if (!reader.Get(nRow, &event) || event.m_nDeviceId != EventAt(nRow).m_nDeviceId) return -1;
    }
    return SecondsSince(tStart);
}

}  // namespace

// --- raw mapped rows ---

RawMappedWriter::RawMappedWriter(const std::filesystem::path& path) {
    // O_TRUNC matters beyond removing old rows: the space reserved afterwards reads as zeros, so
    // the row count in bytes 0 to 7 starts at 0 without being written.
    m_nFd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_nFd < 0) return;
    // Asks for 64 bytes but gets a whole step of 64 MiB, so the first appends need no growth.
    if (!Grow(ms_nHeaderSize)) {
        close(m_nFd);
        // Keeps the destructor from truncating and closing a descriptor that is already closed.
        m_nFd = -1;
        return;
    }
    Cla::PutLe32(m_pMap + 8, ms_nTag);
    Cla::PutLe32(m_pMap + 12, static_cast<uint32_t>(g_nRowSize));
}

RawMappedWriter::~RawMappedWriter() {
    if (m_pMap != nullptr) munmap(m_pMap, m_nMapBytes);
    if (m_nFd >= 0) {
        // Give back the reserved tail; a failure only leaves the file longer.
        const off_t llUsed = static_cast<off_t>(ms_nHeaderSize + static_cast<size_t>(m_llRows) * g_nRowSize);
        if (ftruncate(m_nFd, llUsed) != 0) std::perror("ftruncate");
        close(m_nFd);
    }
}

// Rounds up to whole steps. The first 64 MiB hold the header and exactly 1342176 rows, (67108864 -
// 64) / 50, so the append of row 1342176 is the first to grow the mapping, to 128 MiB.
bool RawMappedWriter::Grow(size_t nMinBytes) {
    size_t nBytes = m_nMapBytes;
    while (nBytes < nMinBytes) nBytes += ms_nGrowBytes;
    // posix_fallocate returns the error number itself instead of setting errno. Bytes already in
    // the file keep their content.
    if (posix_fallocate(m_nFd, 0, static_cast<off_t>(nBytes)) != 0) return false;
    // The mapping may move here, so an address taken from m_pMap before this call must not be used
    // after it.
    void* p = m_pMap == nullptr ? mmap(nullptr, nBytes, PROT_READ | PROT_WRITE, MAP_SHARED, m_nFd, 0)
                                : mremap(m_pMap, m_nMapBytes, nBytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    // Both fields change only after success. When a step fails, the old mapping and its size still
    // match, the stored rows stay readable and the destructor unmaps the right range.
    m_pMap = static_cast<uint8_t*>(p);
    m_nMapBytes = nBytes;
    return true;
}

bool RawMappedWriter::Append(const QVDjnlEvent& event, int64_t nRow) {
    // Only the next row is taken, since the header holds just a count and thereby promises that
    // all rows below it are present.
    if (nRow != m_llRows) return false;
    const size_t nOffset = ms_nHeaderSize + static_cast<size_t>(m_llRows) * g_nRowSize;
    // On a writer that failed to open, m_nMapBytes is 0, so this goes to Grow, which fails on the
    // descriptor -1 before m_pMap is used.
    if (nOffset + g_nRowSize > m_nMapBytes && !Grow(nOffset + g_nRowSize)) return false;
    PackEvent(event, m_pMap + nOffset);
    // The row's bytes reach the mapping before the count that publishes it.
    std::atomic_signal_fence(std::memory_order_release);
    // A kill before this store leaves the old count, and the new row's bytes lie unseen behind it.
    // The fence above restrains only the compiler, which is enough here: finished stores to a
    // shared mapping outlive the process.
    Cla::PutLe64(m_pMap, static_cast<uint64_t>(++m_llRows));
    return true;
}

// Every failure leaves m_pMap null, which is what IsValid, Count and the destructor test.
RawMappedReader::RawMappedReader(const std::filesystem::path& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    // The size is checked before mapping because the header is read straight from the mapped
    // bytes.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) >= RawMappedWriter::ms_nHeaderSize) {
        const size_t nBytes = static_cast<size_t>(st.st_size);
        void* p = mmap(nullptr, nBytes, PROT_READ, MAP_SHARED, fd, 0);
        // Opened when the head names this layout: open, map, check the head.
        if (p != MAP_FAILED && (Cla::GetLe32(static_cast<const uint8_t*>(p) + 8) != RawMappedWriter::ms_nTag ||
                                Cla::GetLe32(static_cast<const uint8_t*>(p) + 12) != g_nRowSize)) {
            munmap(p, nBytes);
            p = MAP_FAILED;
        }
        if (p != MAP_FAILED) {
            m_pMap = static_cast<const uint8_t*>(p);
            m_nMapBytes = nBytes;
            // The division drops an incomplete last row: 244 bytes give (244 - 64) / 50 = 3 rows.
            // After a killed writer the reserved tail is still there, so this can be far above the
            // stored count.
            m_llMaxRows = static_cast<int64_t>((nBytes - RawMappedWriter::ms_nHeaderSize) / g_nRowSize);
        }
    }
    close(fd);  // the mapping keeps the file
}

RawMappedReader::~RawMappedReader() {
    if (m_pMap != nullptr) munmap(const_cast<uint8_t*>(m_pMap), m_nMapBytes);
}

int64_t RawMappedReader::Count() const {
    if (m_pMap == nullptr) return -1;
    // The count comes from the file: never trust it beyond the mapping.
    const uint64_t uRows = Cla::GetLe64(m_pMap);
    // Compared as unsigned, so a stored count with its top bit set is capped instead of turning
    // negative.
    return uRows > static_cast<uint64_t>(m_llMaxRows) ? m_llMaxRows : static_cast<int64_t>(uRows);
}

bool RawMappedReader::Get(int64_t nRow, QVDjnlEvent* pEvent) const {
    // Without a mapping Count gives -1, so every row is refused before m_pMap is used.
    if (nRow < 0 || nRow >= Count()) return false;
    UnpackEvent(m_pMap + RawMappedWriter::ms_nHeaderSize + static_cast<size_t>(nRow) * g_nRowSize, pEvent);
    return true;
}

// --- buffered fwrite ---

FwriteWriter::FwriteWriter(const std::filesystem::path& path) : m_pFile(std::fopen(path.c_str(), "wbe")) {}

// fclose writes out what is still buffered, so it can fail for rows that Append accepted; a
// destructor can only print that.
FwriteWriter::~FwriteWriter() {
    if (m_pFile != nullptr && std::fclose(m_pFile) != 0) std::perror("fclose");
}

// The row number is unused: rows land in call order. True means the stream took the bytes, and a
// write error may show only at a later call or in Finish.
bool FwriteWriter::Append(const QVDjnlEvent& event, int64_t /*nRow*/) {
    uint8_t aRow[g_nRowSize];
    PackEvent(event, aRow);
    return std::fwrite(aRow, 1, sizeof aRow, m_pFile) == sizeof aRow;
}

// Hands the buffer to the OS, not to the disk. Call it on a valid writer only, since fflush with
// null flushes all output streams instead.
bool FwriteWriter::Finish() { return std::fflush(m_pFile) == 0; }

// --- one pwrite per event ---

PwriteWriter::PwriteWriter(const std::filesystem::path& path)
    : m_nFd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {}

PwriteWriter::~PwriteWriter() {
    if (m_nFd >= 0) close(m_nFd);
}

// The place follows from the row number alone, with no header: row 3 starts at byte 150.
bool PwriteWriter::Append(const QVDjnlEvent& event, int64_t nRow) {
    uint8_t aRow[g_nRowSize];
    PackEvent(event, aRow);
    return WriteAllAt(m_nFd, aRow, sizeof aRow, static_cast<off_t>(nRow) * static_cast<off_t>(g_nRowSize));
}

// --- SQLite ---

SqliteWriter::SqliteWriter(const std::filesystem::path& path) {
    // SQLite would open an existing database as it is, and CREATE TABLE would then fail on the
    // table already there.
    RemoveFile(path);
    m_pDb = SqliteOpen(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (m_pDb == nullptr || !SqliteExec(m_pDb, g_pszSqliteCreate) || !SqliteExec(m_pDb, "BEGIN")) return;
    // Set before the INSERT is prepared, so that the destructor ends the transaction even when
    // preparing fails.
    m_bInTransaction = true;
    m_pInsert = SqlitePrepare(m_pDb, std::string("INSERT INTO events(") + g_pszSqliteColumns +
                                         ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
}

SqliteWriter::~SqliteWriter() {
    // The statement must go first: sqlite3_close refuses to close while one is left. Both calls
    // accept null, so a half-built writer passes through here as well.
    sqlite3_finalize(m_pInsert);
    // An unfinished writer keeps what it wrote, as the other writers do.
    if (m_bInTransaction && !SqliteExec(m_pDb, "COMMIT")) std::fputs("sqlite: COMMIT failed\n", stderr);
    sqlite3_close(m_pDb);
}

// No rowid is bound. SQLite assigns the highest one plus 1, so row n gets rowid n + 1 only when
// rows are appended in order from 0.
bool SqliteWriter::Append(const QVDjnlEvent& event, int64_t /*nRow*/) {
    const QVDjnlSignalValue& value = event.m_SignalValue;
    sqlite3_bind_int64(m_pInsert, 1, event.m_tdTime.GetTimeDiff());
    sqlite3_bind_int(m_pInsert, 2, event.m_nDeviceId);
    sqlite3_bind_int(m_pInsert, 3, event.m_nCommandId);
    sqlite3_bind_int(m_pInsert, 4, event.m_nSignalId);
    sqlite3_bind_int(m_pInsert, 5, value.m_bValid ? 1 : 0);
    sqlite3_bind_int(m_pInsert, 6, value.m_nType);
    sqlite3_bind_int(m_pInsert, 7, value.m_bValue ? 1 : 0);
    sqlite3_bind_int64(m_pInsert, 8, value.m_llValue);
    sqlite3_bind_double(m_pInsert, 9, value.m_dValue);
    sqlite3_bind_int64(m_pInsert, 10, value.m_tdValue.GetTimeDiff());
    const bool bOk = sqlite3_step(m_pInsert) == SQLITE_DONE;
    // Makes the statement ready for the next event. Old bindings survive a reset, but each call
    // overwrites all ten.
    sqlite3_reset(m_pInsert);
    return bOk;
}

bool SqliteWriter::Finish() {
    if (!m_bInTransaction) return false;
    // Cleared before the COMMIT, so the destructor does not commit again; a second Finish returns
    // false.
    m_bInTransaction = false;
    return SqliteExec(m_pDb, "COMMIT");
}

SqliteReader::SqliteReader(const std::filesystem::path& path) {
    // Read-only without the create flag, so a missing file is an error and not a new empty
    // database.
    m_pDb = SqliteOpen(path, SQLITE_OPEN_READONLY);
    m_pSelect = SqlitePrepare(m_pDb, std::string("SELECT ") + g_pszSqliteColumns + " FROM events WHERE rowid = ?1");
}

SqliteReader::~SqliteReader() {
    sqlite3_finalize(m_pSelect);
    sqlite3_close(m_pDb);
}

int64_t SqliteReader::Count() const { return SqliteMaxRowid(m_pDb); }

bool SqliteReader::Get(int64_t nRow, QVDjnlEvent* pEvent) const {
    sqlite3_bind_int64(m_pSelect, 1, nRow + 1);
    const bool bOk = sqlite3_step(m_pSelect) == SQLITE_ROW;
    // The columns must be copied before the reset, which discards the current row.
    if (bOk) SqliteColumnsToEvent(m_pSelect, pEvent);
    sqlite3_reset(m_pSelect);
    return bOk;
}

SqliteScanReader::SqliteScanReader(const std::filesystem::path& path) {
    m_pDb = SqliteOpen(path, SQLITE_OPEN_READONLY);
    m_pScan = SqlitePrepare(m_pDb, std::string("SELECT ") + g_pszSqliteColumns +
                                       " FROM events WHERE rowid >= ?1 ORDER BY rowid");
}

SqliteScanReader::~SqliteScanReader() {
    sqlite3_finalize(m_pScan);
    sqlite3_close(m_pDb);
}

int64_t SqliteScanReader::Count() const { return SqliteMaxRowid(m_pDb); }

// Get(0) and Get(1) step one cursor; Get(7) then resets it and binds rowid 8, and Get(8) steps on
// from there. The row number is not checked against the rowid found, so this relies on rowids
// without gaps.
bool SqliteScanReader::Get(int64_t nRow, QVDjnlEvent* pEvent) {
    if (nRow != m_llNext) {
        // The reset must come first, because SQLite rejects a bind on a statement that is still
        // being stepped.
        sqlite3_reset(m_pScan);
        sqlite3_bind_int64(m_pScan, 1, nRow + 1);
    }
    if (sqlite3_step(m_pScan) != SQLITE_ROW) {
        // Forces a restart at the next call, for the cursor has no valid position after the end or
        // an error.
        m_llNext = -1;
        return false;
    }
    SqliteColumnsToEvent(m_pScan, pEvent);
    m_llNext = nRow + 1;
    return true;
}

void RegisterBaselineBenchmarks() {
    for (const int64_t n : {g_nMillion, g_nTenMillion}) {
        RegisterAppend("BM_RawMappedAppend", BM_Append<RawMappedWriter>, n);
        RegisterAppend("BM_FwriteAppend", BM_Append<FwriteWriter>, n);
        RegisterAppend("BM_SqliteInsert", BM_Append<SqliteWriter>, n);
    }
    RegisterAppend("BM_PwriteAppend", BM_Append<PwriteWriter>, g_nMillion);

    // SharedLog keeps one file per writer type and size, so the raw read, open and scan benchmarks
    // of ten million rows share a single file, written by whichever runs first.
    RegisterSequential("BM_RawMappedReadSequential", BM_ReadSequential<RawMappedWriter, RawMappedReader>,
                       g_nTenMillion);
    RegisterRandom("BM_RawMappedReadRandom", BM_ReadRandom<RawMappedWriter, RawMappedReader>, g_nTenMillion,
                   g_nMillion);
    // Uses the cursor reader, which moves on to the neighbouring row; the random benchmark below
    // needs a fresh search by rowid for each read.
    RegisterSequential("BM_SqliteScan", BM_ReadSequential<SqliteWriter, SqliteScanReader>, g_nTenMillion);
    RegisterRandom("BM_SqliteSelectRandom", BM_ReadRandom<SqliteWriter, SqliteReader>, g_nTenMillion, g_nMillion);

    RegisterOpen("BM_RawMappedOpen", BM_Open<RawMappedWriter, RawMappedReader>);
    RegisterOpen("BM_SqliteOpen", BM_Open<SqliteWriter, SqliteReader>);

    RegisterCreateDestroy("BM_RawMappedCreateDestroy", BM_CreateDestroy<RawMappedWriter>);
    RegisterCreateDestroy("BM_SqliteCreateDestroy", BM_CreateDestroy<SqliteWriter>);

    RegisterPeakMemory("BM_RawMappedAppend_PeakMemory", BM_PeakMemory<RawMappedWriter>);
    RegisterPeakMemory("BM_RawMappedRead_PeakMemory", BM_ScanPeakMemory<RawMappedWriter, ScanRawMapped>);
    RegisterPeakMemory("BM_FwriteAppend_PeakMemory", BM_PeakMemory<FwriteWriter>);
    RegisterPeakMemory("BM_SqliteInsert_PeakMemory", BM_PeakMemory<SqliteWriter>);
}

}  // namespace Bench
