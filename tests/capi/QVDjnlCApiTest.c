/* The C interface from a C program: every call on sound, live, damaged and
   cut logs, the failures of open and create, NULL arguments, and one writer
   and one reader shared by several threads.
   Usage: QVDjnlCApiTest CASE (run in an empty working folder). */
#if defined(_WIN32)
#  define __USE_MINGW_ANSI_STDIO 1 /* printf with the C99 length modifiers */
#else
/* Has to stand before the first system header is included: the headers read it then to decide what
   to declare. In a strict C99 or C11 mode, POSIX names such as fileno, used in CaseOsError, may
   otherwise stay undeclared. */
#  define _POSIX_C_SOURCE 200809L
#endif

#include <qvdjnl_c.h>

#include <float.h>
#include <limits.h>
#include <math.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#endif

/* ---- checks ------------------------------------------------------------ */

static atomic_int g_nFailures;

/* Counts a failure and lets the case go on, so one run can report several. The counter is atomic
   because AddBatches and ReadWhileAdding check from several threads at once. The do/while (0)
   makes the macro one statement, so it can follow an if or a for without braces. */
#define CHECK(cond)                                                               \
    do {                                                                          \
        if (!(cond)) {                                                            \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
            atomic_fetch_add(&g_nFailures, 1);                                    \
        }                                                                         \
    } while (0)

/* A call's status against the one expected, both named on failure. */
#define CHECK_STATUS(call, want)                                                      \
    do {                                                                              \
        const int nGot_ = (call);                                                     \
        const int nWant_ = (want);                                                    \
        if (nGot_ != nWant_) {                                                        \
            fprintf(stderr, "%s:%d: %s gave %d (%s), expected %d (%s)\n", __FILE__, __LINE__, #call, \
                    nGot_, qvdjnl_status_text(nGot_), nWant_, qvdjnl_status_text(nWant_)); \
            atomic_fetch_add(&g_nFailures, 1);                                        \
        }                                                                             \
    } while (0)

/* As CHECK, and the case cannot go on without it. */
#define REQUIRE(cond)                                                                   \
    do {                                                                                \
        if (!(cond)) {                                                                  \
            fprintf(stderr, "%s:%d: requirement failed: %s\n", __FILE__, __LINE__, #cond); \
            atomic_fetch_add(&g_nFailures, 1);                                          \
            return;                                                                     \
        }                                                                               \
    } while (0)

/* ---- helpers ----------------------------------------------------------- */

/* A command event of a device at a time. */
static qvdjnl_event CommandEvent(int64_t time_ns, int32_t device, int32_t command) {
    qvdjnl_event event;
    /* Clears the reserved bytes along with the fields. SameEvent compares whole records by their
       bytes, so anything left over from the stack here would show up as a difference in a row that
       is sound. */
    memset(&event, 0, sizeof event);
    event.time_ns = time_ns;
    event.device = device;
    event.command = command;
    /* -1 is the "none" value for signal, value kind and duration. The valid flag, the boolean, the
       integer and the double stay 0 from the memset. */
    event.signal = -1;
    event.value_type = -1;
    event.value_duration_ns = -1;
    return event;
}

/* A signal event carrying an integer value (value kind 2 by our convention). */
static qvdjnl_event IntSignalEvent(int64_t time_ns, int32_t device, int32_t signal, int64_t value) {
    /* Starts from a command event with command -1, so the fields not named below keep their "none"
       or zero values; the duration, for one, stays -1. */
    qvdjnl_event event = CommandEvent(time_ns, device, -1);
    event.signal = signal;
    event.value_type = 2;
    event.value_valid = 1;
    event.value_int = value;
    return event;
}

/* Byte for byte: a NaN and -0.0 come back with their own bits. */
static int SameEvent(const qvdjnl_event* a, const qvdjnl_event* b) {
    /* The reserved bytes take part too, so both records need them equal. The library does not
       store them; hence the zeroed records from CommandEvent, and hence CaseEveryValue expects
       zeros back where it wrote 0xAB. */
    return memcmp(a, b, sizeof *a) == 0;
}

/* The casts fit the arguments to the format whatever type int64_t is on the platform, and %.17g
   has enough digits to tell two finite doubles apart. The reserved bytes are not printed: two
   lines that look the same point to those bytes or to the bits of a NaN. */
static void PrintEvent(const char* what, int64_t llRow, const qvdjnl_event* e) {
    fprintf(stderr, "  %s row %lld: time %lld device %d command %d signal %d type %d int %lld double %.17g "
            "duration %lld valid %u bool %u\n", what, (long long)llRow, (long long)e->time_ns, (int)e->device,
            (int)e->command, (int)e->signal, (int)e->value_type, (long long)e->value_int, e->value_double,
            (long long)e->value_duration_ns, (unsigned)e->value_valid, (unsigned)e->value_bool);
}

/* Reads rows [first, first + count) and compares them with want[0 ..]. */
static void CheckRows(qvdjnl_reader* r, int64_t first, size_t count, const qvdjnl_event* want) {
    /* One element more than asked for: with count 0, calloc could return NULL for a size of zero,
       and the check below would take that for a lack of memory. */
    qvdjnl_event* got = calloc(count + 1, sizeof *got);
    size_t nRead = 0;
    /* REQUIRE returns from this helper, not from the case that called it. The failure is counted
       and the case goes on with its next line. */
    REQUIRE(got != NULL);
    CHECK_STATUS(qvdjnl_reader_read_events(r, first, count, got, &nRead), QVDJNL_OK);
    CHECK(nRead == count);
    /* Bounded by both counts, so a wrong nRead is reported by the check above and does not lead
       this loop past the end of got or want. */
    for (size_t i = 0; i < nRead && i < count; ++i) {
        /* i counts from 0 in both arrays, while the row in the log is first + i. CheckRows(r, 3,
           4, events + 3) thus compares row 3 with want[0], which is events[3]. */
        if (!SameEvent(&got[i], &want[i])) {
            fprintf(stderr, "%s:%d: row %lld differs\n", __FILE__, __LINE__, (long long)(first + (int64_t)i));
            PrintEvent("read", first + (int64_t)i, &got[i]);
            PrintEvent("written", first + (int64_t)i, &want[i]);
            atomic_fetch_add(&g_nFailures, 1);
        }
    }
    free(got);
}

/* A log of the given events and nothing else set. */
static void WriteLog(const char* path, const qvdjnl_event* events, size_t count) {
    qvdjnl_writer* w = NULL;
    size_t nStored = 0;
    CHECK_STATUS(qvdjnl_writer_create(path, &w), QVDJNL_OK);
    /* Leaves only this helper. The caller goes on without a log and finds that out when it opens
       or reads the path. */
    REQUIRE(w != NULL);
    CHECK_STATUS(qvdjnl_writer_add_events(w, events, count, &nStored), QVDJNL_OK);
    CHECK(nStored == count);
    /* The close is part of the helper's contract: while a writer has the path open, another create
       is refused with QVDJNL_LOCKED, and the callers that change the file's bytes need it finished
       first. */
    CHECK_STATUS(qvdjnl_writer_close(w), QVDJNL_OK);
}

/* The whole file; NULL when it cannot be read. */
static unsigned char* ReadWholeFile(const char* path, size_t* pnSize) {
    /* Binary mode: in text mode Windows would turn line ends into others and stop at a 0x1A byte,
       and the offsets found in these bytes would not be those in the file. */
    FILE* file = fopen(path, "rb");
    unsigned char* pBytes = NULL;
    long nSize;
    if (file == NULL) return NULL;
    /* The size is taken from the position at the end of the file. An empty file (0) or a failed
       ftell (-1) does not pass the > 0 test, and the function returns NULL with *pnSize as it was. */
    if (fseek(file, 0, SEEK_END) == 0 && (nSize = ftell(file)) > 0 && fseek(file, 0, SEEK_SET) == 0) {
        pBytes = malloc((size_t)nSize);
        /* A short read counts as no read: the buffer is given back here and the caller gets NULL.
           *pnSize may be set even so, which is why callers test the pointer and not the size. */
        if (pBytes != NULL && fread(pBytes, 1, (size_t)nSize, file) != (size_t)nSize) {
            free(pBytes);
            pBytes = NULL;
        }
        *pnSize = (size_t)nSize;
    }
    /* Reached by every path on which the file was opened, so neither a failed seek nor a failed
       malloc leaks the stream. */
    fclose(file);
    return pBytes;
}

/* Replaces the whole file. Returns 1 when every byte was written and the close succeeded,
   otherwise 0. */
static int WriteWholeFile(const char* path, const unsigned char* pBytes, size_t nSize) {
    FILE* file = fopen(path, "wb");
    int bOk;
    if (file == NULL) return 0;
    bOk = fwrite(pBytes, 1, nSize, file) == nSize;
    /* fclose stands first so that the file is closed even after a short write. Its result counts
       as well, because buffered bytes may reach the disk, and fail to, only now. */
    return fclose(file) == 0 && bOk;
}

/* Where the one copy of a 64-bit value (stored least-significant byte
   first) lies in the bytes; -1 when it is not there exactly once. */
static long FindUnique64(const unsigned char* pBytes, size_t nSize, uint64_t value) {
    unsigned char aWant[8];
    long nAt = -1;
    /* Builds the byte pattern without regard to the machine's own byte order. The mark of row 10,
       0x5A17C3E90000000A, becomes 0A 00 00 00 E9 C3 17 5A. */
    for (int i = 0; i < 8; ++i) aWant[i] = (unsigned char)(value >> (8 * i));
    /* Written as i + 8 <= nSize because nSize - 8 would wrap round to a huge number for a file
       shorter than 8 bytes. The step is one byte, as a value need not be aligned in the file. */
    for (size_t i = 0; i + 8 <= nSize; ++i) {
        if (memcmp(pBytes + i, aWant, 8) == 0) {
            /* A second match makes the position ambiguous. The cases damage or cut the file at
               this place, and with two candidates they could hit something other than the row they
               mean. */
            if (nAt >= 0) return -1;
            nAt = (long)i;
        }
    }
    return nAt;
}

/* Rows whose integer values mark them in the file's bytes. */
#define MARKED_ROWS 20
/* The low 32 bits are zero, so adding a row number from 0 to 19 changes only the lowest byte and
   gives each row a 64-bit pattern of its own. */
static const uint64_t g_nMarkBase = 0x5A17C3E900000000ull;

/* The array needs room for MARKED_ROWS events. Row 12, for example, gets time 12000, device 1,
   signal 3 and the value g_nMarkBase + 12. */
static void MarkedEvents(qvdjnl_event* events) {
    for (int i = 0; i < MARKED_ROWS; ++i) {
        events[i] = IntSignalEvent(1000 * (int64_t)i, 1, 3, (int64_t)(g_nMarkBase + (uint64_t)i));
    }
}

/* Writes the marked rows to path and reads the file back whole: its bytes
   (the caller frees them), their count in *pnSize, and in *pnAt where the
   mark of row nRow lies; NULL when the file cannot be read or the mark is
   not there exactly once. */
static unsigned char* MarkedLogBytes(const char* path, int nRow, qvdjnl_event* events, size_t* pnSize, long* pnAt) {
    unsigned char* pBytes;
    /* The events are left in the caller's array, since the cases later compare what they read with
       them. */
    MarkedEvents(events);
    WriteLog(path, events, MARKED_ROWS);
    pBytes = ReadWholeFile(path, pnSize);
    if (pBytes == NULL) return NULL;
    *pnAt = FindUnique64(pBytes, *pnSize, g_nMarkBase + (uint64_t)nRow);
    /* A mark not found exactly once is treated like an unreadable file, so a caller that gets
       bytes may use *pnAt as an index without a further test. */
    if (*pnAt < 0) {
        free(pBytes);
        return NULL;
    }
    return pBytes;
}

/* ---- threads ----------------------------------------------------------- */

typedef void (*ThreadBody)(void*);
/* One thread and the work it does. The body and its argument must be set before StartThread, and
   the record must stay at its address until JoinThread: the new thread gets a pointer to it and
   reads both fields from there. */
typedef struct {
    ThreadBody m_pBody;
    void* m_pArg;
#if defined(_WIN32)
    HANDLE m_hThread;
#else
    pthread_t m_Thread;
#endif
} Thread;

#if defined(_WIN32)
/* Turns the signature and calling convention Windows wants into a plain ThreadBody. The exit code
   carries nothing; a body leaves its results behind m_pArg and in g_nFailures. */
static DWORD WINAPI ThreadMain(LPVOID pThread) {
    ((Thread*)pThread)->m_pBody(((Thread*)pThread)->m_pArg);
    return 0;
}
static int StartThread(Thread* pThread) {
    /* The new thread may run before the handle is stored in the record. That does no harm, because
       ThreadMain reads only the body and the argument. */
    pThread->m_hThread = CreateThread(NULL, 0, ThreadMain, pThread, 0, NULL);
    return pThread->m_hThread != NULL;
}
static void JoinThread(Thread* pThread) {
    /* Waits without a limit, then gives the handle back. A finished thread's handle stays
       allocated until it is closed, so a thread is joined exactly once. */
    WaitForSingleObject(pThread->m_hThread, INFINITE);
    CloseHandle(pThread->m_hThread);
}
#else
/* The same adapter for pthreads, where a thread function returns a pointer instead of a number. */
static void* ThreadMain(void* pThread) {
    ((Thread*)pThread)->m_pBody(((Thread*)pThread)->m_pArg);
    return NULL;
}
static int StartThread(Thread* pThread) {
    /* pthread_create returns its error number directly, 0 for success. On failure m_Thread has no
       usable value, so such a record must not be joined. */
    return pthread_create(&pThread->m_Thread, NULL, ThreadMain, pThread) == 0;
}
static void JoinThread(Thread* pThread) {
    /* Besides releasing the thread, the join makes what it wrote visible here. CaseThreads relies
       on that when it reads m_llRowsSeen, which is not atomic. */
    pthread_join(pThread->m_Thread, NULL);
}
#endif

/* ---- cases ------------------------------------------------------------- */

static void CaseStatusAndVersion(void) {
    /* The text for -1 serves as the sample of an unknown code; the other numbers outside the range
       must give the same words, and no real code may. */
    const char* pszUnknown = qvdjnl_status_text(-1);
    /* QVDJNL_NOT_A_LOG + 1 is the first number past the codes. This and the loop below rest on the
       codes running without a gap from QVDJNL_OK to QVDJNL_NOT_A_LOG; a code added behind the last
       one needs both places changed. */
    const int anUnknown[] = {-1, INT_MIN, QVDJNL_NOT_A_LOG + 1, 1000, INT_MAX};
    REQUIRE(pszUnknown != NULL);
    for (size_t i = 0; i < sizeof anUnknown / sizeof anUnknown[0]; ++i) {
        const char* pszText = qvdjnl_status_text(anUnknown[i]);
        REQUIRE(pszText != NULL);
        CHECK(strcmp(pszText, pszUnknown) == 0);
    }
    /* Every code has a text of its own. */
    for (int i = QVDJNL_OK; i <= QVDJNL_NOT_A_LOG; ++i) {
        const char* pszText = qvdjnl_status_text(i);
        REQUIRE(pszText != NULL);
        CHECK(pszText[0] != '\0');
        CHECK(strcmp(pszText, pszUnknown) != 0);
        /* j stays below i, so each pair of codes is compared once and no code with itself. */
        for (int j = QVDJNL_OK; j < i; ++j) CHECK(strcmp(pszText, qvdjnl_status_text(j)) != 0);
    }
    /* Pins the exact wording of one text, so rewording that phrase in the library fails here. */
    CHECK(strcmp(qvdjnl_status_text(QVDJNL_BAD_MAGIC), "not a device event log, or mangled by a text transfer") == 0);
    REQUIRE(qvdjnl_version() != NULL);
    CHECK(strcmp(qvdjnl_version(), QV_EXPECTED_VERSION) == 0);
}

/* Every writer call, then every reader call, on one sound log. */
static void CaseSound(void) {
    qvdjnl_event events[9];
    /* The third record has the largest and the smallest 32-bit number, so a field that is narrowed
       or loses its sign on the way through the file shows up in the comparison below. */
    const qvdjnl_device_info aDevices[3] = {{1, 100, -1}, {2, -1, 7}, {INT32_MAX, INT32_MIN, -1}};
    const int64_t llStart = 1767225600123456789ll; /* 2026-01-01T00:00:00.123456789Z */
    const double dRate = 1000.25;
    qvdjnl_writer* w = NULL;
    qvdjnl_reader* r = NULL;
    /* 99 is none of the counts expected, so a call that forgets to write its output is noticed at
       the next check. */
    size_t nStored = 99;

    events[0] = CommandEvent(0, 1, 7);
    /* Rows 1 to 8 all differ in time, signal and value. Row 4, for example, has time 40, device 1
       + 4 % 3 = 2, signal 4 and value 4000, so a row read from the wrong place cannot pass for the
       right one. */
    for (int i = 1; i < 9; ++i) events[i] = IntSignalEvent(10 * (int64_t)i, 1 + i % 3, i, (int64_t)i * 1000);

    CHECK_STATUS(qvdjnl_writer_create("sound.djnl", &w), QVDJNL_OK);
    REQUIRE(w != NULL);
    /* Two batches and an empty one (a NULL array is fine with no events). */
    CHECK_STATUS(qvdjnl_writer_add_events(w, events, 4, &nStored), QVDJNL_OK);
    CHECK(nStored == 4);
    CHECK_STATUS(qvdjnl_writer_add_events(w, NULL, 0, &nStored), QVDJNL_OK);
    /* The variable held 4 from the batch before, so the 0 shows that the call wrote it even with
       nothing to store. */
    CHECK(nStored == 0);
    CHECK_STATUS(qvdjnl_writer_add_events(w, events + 4, 5, &nStored), QVDJNL_OK);
    CHECK(nStored == 5);
    /* The file-wide values are set after the rows have been added. The reader below must find
       both: neither the rows nor these values may overwrite the other. */
    CHECK_STATUS(qvdjnl_writer_set_start_time(w, llStart), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_writer_set_duration(w, 10 * 1000000000ll), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_writer_set_sample_rate(w, dRate), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_writer_set_devices(w, aDevices, 3), QVDJNL_OK);
    /* aDevices has just 3 records, so the count has to be refused before the array is read. The
       comparison of the devices further down also shows that the refused call left the earlier
       list in place. */
    CHECK_STATUS(qvdjnl_writer_set_devices(w, aDevices, QVDJNL_MAX_DEVICES + 1), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_writer_flush(w), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_writer_close(w), QVDJNL_OK);

    CHECK_STATUS(qvdjnl_reader_open("sound.djnl", &r), QVDJNL_OK);
    REQUIRE(r != NULL);
    CHECK_STATUS(qvdjnl_reader_status(r), QVDJNL_OK);
    CHECK(qvdjnl_reader_count(r) == 9);
    CheckRows(r, 0, 9, events);
    /* Rows 3 to 6 run across the border between the two batches, which were rows 0 to 3 and rows 4
       to 8. */
    CheckRows(r, 3, 4, events + 3);
    CheckRows(r, 8, 1, events + 8);
    {
        /* Past the end: the rows there, then QVDJNL_OK. At the end: none.
           Beyond it or before row 0: out of range, nothing written. */
        qvdjnl_event aOut[16];
        size_t nRead = 99;
        /* The pattern marks slots the call must leave alone: a time_ns that still reads as eight
           0xEE bytes was not written. */
        memset(aOut, 0xEE, sizeof aOut);
        /* Asks for 16 rows from row 6 of 9, so rows 6, 7 and 8 come back and aOut[3] keeps its
           pattern. */
        CHECK_STATUS(qvdjnl_reader_read_events(r, 6, 16, aOut, &nRead), QVDJNL_OK);
        CHECK(nRead == 3);
        CHECK(SameEvent(&aOut[2], &events[8]));
        CHECK(aOut[3].time_ns == (int64_t)0xEEEEEEEEEEEEEEEEull);
        /* Row 9 equals the count. It is a legal place to start, with nothing to read there; row 10
           is the first that is refused. */
        CHECK_STATUS(qvdjnl_reader_read_events(r, 9, 16, aOut, &nRead), QVDJNL_OK);
        CHECK(nRead == 0);
        CHECK_STATUS(qvdjnl_reader_read_events(r, 0, 0, NULL, &nRead), QVDJNL_OK);
        CHECK(nRead == 0);
        memset(aOut, 0xEE, sizeof aOut);
        /* INT64_MAX is there for the arithmetic: a range test that adds the count to the first row
           would overflow with it. INT64_MIN and -1 do the same for the lower bound. */
        const int64_t allBad[] = {10, 1000, INT64_MAX, -1, INT64_MIN};
        for (size_t i = 0; i < sizeof allBad / sizeof allBad[0]; ++i) {
            nRead = 99;
            CHECK_STATUS(qvdjnl_reader_read_events(r, allBad[i], 1, aOut, &nRead), QVDJNL_OUT_OF_RANGE);
            /* A refused call sets the count to 0 instead of leaving the 99, so a caller that looks
               only at the count handles no rows. */
            CHECK(nRead == 0);
        }
        /* Tested once after the loop: aOut was filled before it, so a write to the first time by
           one of the five refused reads would still be visible. */
        CHECK(aOut[0].time_ns == (int64_t)0xEEEEEEEEEEEEEEEEull);
    }
    {
        int64_t llGot = 0;
        double dGot = 0.0;
        CHECK_STATUS(qvdjnl_reader_start_time(r, &llGot), QVDJNL_OK);
        CHECK(llGot == llStart);
        CHECK_STATUS(qvdjnl_reader_duration(r, &llGot), QVDJNL_OK);
        CHECK(llGot == 10 * 1000000000ll);
        CHECK_STATUS(qvdjnl_reader_sample_rate(r, &dGot), QVDJNL_OK);
        /* An exact comparison is right here, as the number is stored and returned without
           arithmetic. */
        CHECK(dGot == dRate);
    }
    {
        qvdjnl_device_info aOut[QVDJNL_MAX_DEVICES];
        size_t nCount = 0;
        CHECK_STATUS(qvdjnl_reader_devices(r, aOut, QVDJNL_MAX_DEVICES, &nCount), QVDJNL_OK);
        REQUIRE(nCount == 3);
        CHECK(memcmp(aOut, aDevices, sizeof aDevices) == 0);
        /* A short buffer: the count of all, the first ones only. */
        memset(aOut, 0xEE, sizeof aOut);
        CHECK_STATUS(qvdjnl_reader_devices(r, aOut, 1, &nCount), QVDJNL_OK);
        CHECK(nCount == 3);
        CHECK(memcmp(&aOut[0], &aDevices[0], sizeof aDevices[0]) == 0);
        CHECK(aOut[1].value1 == (int32_t)0xEEEEEEEE);
        /* With no buffer at all the call still gives the full count, so a caller can ask for the
           size first and allocate afterwards. */
        CHECK_STATUS(qvdjnl_reader_devices(r, NULL, 0, &nCount), QVDJNL_OK);
        CHECK(nCount == 3);
    }
    CHECK_STATUS(qvdjnl_reader_status(r), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);
    /* Closing NULL succeeds, like free(NULL). Clean-up code may close a handle that a failed open
       or create left at NULL. */
    CHECK_STATUS(qvdjnl_writer_close(NULL), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_reader_close(NULL), QVDJNL_OK);
}

/* Every value kind and the extremes of each field come back bit for bit;
   flags are stored as 0 or 1 and the reserved bytes are not stored. */
static void CaseEveryValue(void) {
    enum { nEvents = 12 };
    qvdjnl_event events[nEvents];
    /* What the reader must give back. It equals events except for row 11, whose flags and reserved
       bytes are changed after the copy is made. */
    qvdjnl_event want[nEvents];
    const double dNegZero = -0.0;
    qvdjnl_reader* r = NULL;

    events[0] = CommandEvent(-1, -1, -1); /* nothing set */
    events[1] = CommandEvent(INT64_MAX, INT32_MAX, INT32_MAX);
    events[2] = CommandEvent(INT64_MIN, INT32_MIN, INT32_MIN);
    events[3] = IntSignalEvent(5, 1, 2, INT64_MIN);
    events[4] = IntSignalEvent(6, 1, 2, INT64_MAX);
    /* Rows 5 to 11 start out as kind 3 with an integer of 0. Rows 5 to 9 then get a special
       double, while rows 10 and 11 are given other kinds below. */
    for (int i = 5; i < nEvents; ++i) {
        events[i] = IntSignalEvent(7 + i, 2, 3, 0);
        events[i].value_type = 3;
    }
    events[5].value_double = NAN;
    events[6].value_double = INFINITY;
    events[7].value_double = -INFINITY;
    /* With == this row would also match +0.0, and the NaN in row 5 would not match itself. Both
       are judged by their bytes in CheckRows. */
    events[8].value_double = dNegZero;
    events[9].value_double = DBL_TRUE_MIN;
    /* The smallest positive double. It is subnormal, so code that flushes such numbers to zero
       would lose it. */
    events[10].value_type = 1; /* boolean, duration at its extremes */
    events[10].value_bool = 1;
    events[10].value_duration_ns = INT64_MIN;
    events[11].value_duration_ns = INT64_MAX;
    /* The kind is a plain number to the library: INT32_MIN is no kind used elsewhere in these
       cases, yet it must come back unchanged. */
    events[11].value_type = INT32_MIN;
    /* The copy has to be taken here, while the flags of row 11 are still 0 and its reserved bytes
       are zero. Taken after the next statements, it would expect 0xFF, 2 and 0xAB from the file. */
    memcpy(want, events, sizeof events);
    /* Nonzero flags are true; whatever reserved holds is not kept. */
    events[11].value_valid = 0xFF;
    /* 2 has its lowest bit clear, so a library that masked the flag with 1 instead of testing it
       for nonzero would store false. */
    events[11].value_bool = 2;
    memset(events[11].reserved, 0xAB, sizeof events[11].reserved);
    want[11].value_valid = 1;
    want[11].value_bool = 1;

    WriteLog("values.djnl", events, nEvents);
    CHECK_STATUS(qvdjnl_reader_open("values.djnl", &r), QVDJNL_OK);
    REQUIRE(r != NULL);
    CHECK(qvdjnl_reader_count(r) == nEvents);
    CheckRows(r, 0, nEvents, want);
    CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);

    {
        /* The file-wide values at their extremes; NaN as a sample rate. */
        const int64_t allTimes[] = {0, -1, INT64_MIN, INT64_MAX};
        /* Each round creates the same path anew. This works only because the reader of the round
           before, and the one above the loop, were closed: an open reader would get the create
           refused. */
        for (size_t i = 0; i < sizeof allTimes / sizeof allTimes[0]; ++i) {
            qvdjnl_writer* w = NULL;
            int64_t llGot = 0;
            double dGot = 0.0;
            CHECK_STATUS(qvdjnl_writer_create("values.djnl", &w), QVDJNL_OK);
            REQUIRE(w != NULL);
            CHECK_STATUS(qvdjnl_writer_set_start_time(w, allTimes[i]), QVDJNL_OK);
            /* -1 is left out for the duration because there it means "not set" and would read back
               as QVDJNL_NOT_SET; CaseNotSet covers it. As a start time, -1 is an ordinary value,
               one nanosecond before time 0. */
            if (allTimes[i] != -1) CHECK_STATUS(qvdjnl_writer_set_duration(w, allTimes[i]), QVDJNL_OK);
            CHECK_STATUS(qvdjnl_writer_set_sample_rate(w, NAN), QVDJNL_OK);
            CHECK_STATUS(qvdjnl_writer_close(w), QVDJNL_OK);
            CHECK_STATUS(qvdjnl_reader_open("values.djnl", &r), QVDJNL_OK);
            REQUIRE(r != NULL);
            CHECK_STATUS(qvdjnl_reader_start_time(r, &llGot), QVDJNL_OK);
            CHECK(llGot == allTimes[i]);
            if (allTimes[i] != -1) {
                CHECK_STATUS(qvdjnl_reader_duration(r, &llGot), QVDJNL_OK);
                CHECK(llGot == allTimes[i]);
            }
            CHECK_STATUS(qvdjnl_reader_sample_rate(r, &dGot), QVDJNL_OK);
            /* A NaN compares unequal to itself, so dGot == NAN would be false even for a correct
               result. */
            CHECK(isnan(dGot));
            CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);
        }
    }
}

/* A log whose start time and duration were never set, or set to "unset". */
static void CaseNotSet(void) {
    qvdjnl_writer* w = NULL;
    qvdjnl_reader* r = NULL;
    /* A number no call here should deliver. It is tested after both the start time and the
       duration were asked for, to show that QVDJNL_NOT_SET leaves the output alone. */
    int64_t llGot = 12345;
    size_t nCount = 99;
    size_t nRead = 99;
    qvdjnl_event event;

    CHECK_STATUS(qvdjnl_writer_create("unset.djnl", &w), QVDJNL_OK);
    REQUIRE(w != NULL);
    CHECK_STATUS(qvdjnl_writer_close(w), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_reader_open("unset.djnl", &r), QVDJNL_OK);
    REQUIRE(r != NULL);
    CHECK_STATUS(qvdjnl_reader_start_time(r, &llGot), QVDJNL_NOT_SET);
    CHECK_STATUS(qvdjnl_reader_duration(r, &llGot), QVDJNL_NOT_SET);
    CHECK(llGot == 12345);
    CHECK(qvdjnl_reader_count(r) == 0);
    CHECK_STATUS(qvdjnl_reader_devices(r, NULL, 0, &nCount), QVDJNL_OK);
    CHECK(nCount == 0);
    /* In an empty log row 0 is already the end, so reading there succeeds with no rows. Row 1 lies
       beyond the end and is refused. */
    CHECK_STATUS(qvdjnl_reader_read_events(r, 0, 1, &event, &nRead), QVDJNL_OK);
    CHECK(nRead == 0);
    CHECK_STATUS(qvdjnl_reader_read_events(r, 1, 1, &event, &nRead), QVDJNL_OUT_OF_RANGE);
    CHECK_STATUS(qvdjnl_reader_status(r), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);

    /* The duration -1 is the unset value, also when set explicitly. */
    CHECK_STATUS(qvdjnl_writer_create("unset.djnl", &w), QVDJNL_OK);
    REQUIRE(w != NULL);
    /* A real duration goes in first, so that the -1 after it has something to undo. Without this
       line the test would also pass if setting -1 did nothing. */
    CHECK_STATUS(qvdjnl_writer_set_duration(w, 5), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_writer_set_duration(w, -1), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_writer_close(w), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_reader_open("unset.djnl", &r), QVDJNL_OK);
    REQUIRE(r != NULL);
    CHECK_STATUS(qvdjnl_reader_duration(r, &llGot), QVDJNL_NOT_SET);
    CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);
}

/* A reader opened while the writer adds sees each batch once it returns. */
static void CaseLive(void) {
    qvdjnl_event events[MARKED_ROWS];
    qvdjnl_writer* w = NULL;
    qvdjnl_reader* r = NULL;
    size_t nStored = 0;

    MarkedEvents(events);
    CHECK_STATUS(qvdjnl_writer_create("live.djnl", &w), QVDJNL_OK);
    REQUIRE(w != NULL);
    /* The reader is opened while the log has no rows and is kept to the end. The counts below
       therefore show that the one handle follows the writer without being reopened. */
    CHECK_STATUS(qvdjnl_reader_open("live.djnl", &r), QVDJNL_OK);
    REQUIRE(r != NULL);
    CHECK(qvdjnl_reader_count(r) == 0);
    /* No flush comes between adding and reading in this case: the return of add_events alone has
       to make the rows visible. */
    CHECK_STATUS(qvdjnl_writer_add_events(w, events, 10, &nStored), QVDJNL_OK);
    CHECK(qvdjnl_reader_count(r) == 10);
    CheckRows(r, 0, 10, events);
    /* The batches have 10, 1 and 9 rows, 20 in all. The single row checks that the count moves for
       the smallest batch too. */
    CHECK_STATUS(qvdjnl_writer_add_events(w, events + 10, 1, &nStored), QVDJNL_OK);
    CHECK(qvdjnl_reader_count(r) == 11);
    CHECK_STATUS(qvdjnl_writer_add_events(w, events + 11, MARKED_ROWS - 11, &nStored), QVDJNL_OK);
    CHECK(qvdjnl_reader_count(r) == MARKED_ROWS);
    /* Rows 5 to 19 take in parts of all three batches in one read. */
    CheckRows(r, 5, MARKED_ROWS - 5, events + 5);
    CHECK_STATUS(qvdjnl_writer_set_start_time(w, 42), QVDJNL_OK);
    {
        int64_t llGot = 0;
        CHECK_STATUS(qvdjnl_reader_start_time(r, &llGot), QVDJNL_OK);
        CHECK(llGot == 42);
    }
    CHECK_STATUS(qvdjnl_writer_close(w), QVDJNL_OK);
    /* The writer's close must not disturb a reader that is still open: the count, the rows and the
       status are checked once more through the old handle. */
    CHECK(qvdjnl_reader_count(r) == MARKED_ROWS);
    CheckRows(r, 0, MARKED_ROWS, events);
    CHECK_STATUS(qvdjnl_reader_status(r), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);
}

/* One flipped byte in row 10 of a closed log: reads stop before that row
   with QVDJNL_DAMAGED, the rows around it still read, the status says damaged. */
static void CaseDamaged(void) {
    enum { nBadRow = 10 };
    qvdjnl_event events[MARKED_ROWS];
    qvdjnl_event aOut[MARKED_ROWS];
    qvdjnl_reader* r = NULL;
    unsigned char* pBytes;
    size_t nSize = 0;
    size_t nRead = 0;
    long nAt;

    /* The log is first written and closed sound and only then changed as plain bytes, so the
       library has no part in making the damage. */
    pBytes = MarkedLogBytes("damaged.djnl", nBadRow, events, &nSize, &nAt);
    REQUIRE(pBytes != NULL);
    /* Byte 3 of the mark is 0 for row 10 and becomes 0x10, so the stored value goes from
       0x5A17C3E90000000A to 0x5A17C3E91000000A. The file keeps its length, and nothing outside
       this row changes. */
    pBytes[nAt + 3] ^= 0x10;
    CHECK(WriteWholeFile("damaged.djnl", pBytes, nSize));
    free(pBytes);

    CHECK_STATUS(qvdjnl_reader_open("damaged.djnl", &r), QVDJNL_OK);
    REQUIRE(r != NULL);
    /* Damage inside a row does not lower the count, and the open above still succeeds. The damage
       comes to light when the row is read. */
    CHECK(qvdjnl_reader_count(r) == MARKED_ROWS);
    CheckRows(r, 0, nBadRow, events); /* the rows before it are sound */
    CHECK_STATUS(qvdjnl_reader_read_events(r, 0, MARKED_ROWS, aOut, &nRead), QVDJNL_DAMAGED);
    CHECK(nRead == nBadRow);
    /* The first test guards the second: a count larger than the array would send memcmp past its
       end. */
    CHECK(nRead <= MARKED_ROWS && memcmp(aOut, events, nRead * sizeof *aOut) == 0);
    CHECK_STATUS(qvdjnl_reader_status(r), QVDJNL_DAMAGED);
    /* From row 4 there are 10 - 4 = 6 sound rows before the bad one. The status names the damage
       even though fewer rows than asked for would also fit the end of the log. */
    CHECK_STATUS(qvdjnl_reader_read_events(r, 4, MARKED_ROWS, aOut, &nRead), QVDJNL_DAMAGED);
    CHECK(nRead == nBadRow - 4);
    CHECK_STATUS(qvdjnl_reader_read_events(r, nBadRow, 1, aOut, &nRead), QVDJNL_DAMAGED);
    CHECK(nRead == 0);
    /* Rows 11 to 19, which makes 20 - 10 - 1 = 9. One damaged row must not make those behind it
       unreadable. */
    CheckRows(r, nBadRow + 1, MARKED_ROWS - nBadRow - 1, events + nBadRow + 1);
    {
        /* A read that leaves damage out goes on at the next sound row; the
           head is sound, so the damage text is empty and no cut is known. */
        static const struct { int64_t m_llFirst, m_llNext; int m_nStatus; } aNext[] = {
            {0, 0, QVDJNL_OK}, {nBadRow, nBadRow + 1, QVDJNL_OK}, {nBadRow + 1, nBadRow + 1, QVDJNL_OK},
            {MARKED_ROWS, MARKED_ROWS, QVDJNL_OK}, {-1, -7, QVDJNL_OUT_OF_RANGE},
            {MARKED_ROWS + 1, -7, QVDJNL_OUT_OF_RANGE},
        };
        char aText[8] = "x";
        size_t nLength = 99;
        /* -7 is neither a row nor a count here. Where a call must leave its output alone, the -7
           has to survive, as in the two out-of-range entries of the table. */
        int64_t llRows = -7;
        /* Starting at sound row 0 gives 0 itself, starting at the damaged row 10 gives 11, and
           starting at the end, 20, gives 20. A loop over the readable rows can therefore stop when
           the answer equals the count. */
        for (size_t i = 0; i < sizeof aNext / sizeof aNext[0]; ++i) {
            int64_t llNext = -7;
            CHECK_STATUS(qvdjnl_reader_next_readable(r, aNext[i].m_llFirst, &llNext), aNext[i].m_nStatus);
            CHECK(llNext == aNext[i].m_llNext);
        }
        CHECK_STATUS(qvdjnl_reader_next_readable(r, 0, NULL), QVDJNL_INVALID_ARGUMENT);
        CHECK_STATUS(qvdjnl_reader_damage(r, aText, sizeof aText, &nLength), QVDJNL_OK);
        /* The buffer held "x", so the empty text shows that the terminator was written even with
           nothing to say. */
        CHECK(nLength == 0 && aText[0] == '\0');
        CHECK_STATUS(qvdjnl_reader_closed_with(r, &llRows), QVDJNL_NOT_SET);
        CHECK(llRows == -7);
    }
    CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);
}

/* Rows mapped in place: the bounds, a damaged row inside the range named
   by *checked with nothing left mapped, and sound rows that stay readable
   after the reader's close, field for field as read_events gives them. */
static int64_t RowInt64(const uint8_t* pRow, size_t nOffset) {
    /* Puts the value together from its highest byte down, so the result is the same on machines of
       either byte order. Reading through an int64_t pointer would also be misaligned for offsets
       such as 26. The work is done unsigned, as shifting a negative number left is undefined. */
    uint64_t n = 0;
    for (int i = 7; i >= 0; --i) n = (n << 8) | pRow[nOffset + (size_t)i];
    return (int64_t)n;
}

static int32_t RowInt32(const uint8_t* pRow, size_t nOffset) {
    /* The same for four bytes: FF FF FF FF gives 0xFFFFFFFF and, converted, -1. */
    uint32_t n = 0;
    for (int i = 3; i >= 0; --i) n = (n << 8) | pRow[nOffset + (size_t)i];
    return (int32_t)n;
}

static void CaseMappedRows(void) {
    enum { nBadRow = 10 };
    qvdjnl_event events[MARKED_ROWS];
    qvdjnl_reader* r = NULL;
    qvdjnl_rows* pRows = NULL;
    const uint8_t* pData = NULL;
    unsigned char* pBytes;
    size_t nSize = 0;
    size_t nChecked = 0;
    int nOwn = -1;
    long nAt;

    pBytes = MarkedLogBytes("mapped.djnl", nBadRow, events, &nSize, &nAt);
    REQUIRE(pBytes != NULL);
    pBytes[nAt + 3] ^= 0x10;
    CHECK(WriteWholeFile("mapped.djnl", pBytes, nSize));
    free(pBytes);
    CHECK_STATUS(qvdjnl_reader_open("mapped.djnl", &r), QVDJNL_OK);
    REQUIRE(r != NULL);
    {
        /* A range that goes past the end is refused as a whole, where read_events would give the
           rows that exist: {0, 21} maps nothing. {4, 7} covers rows 4 to 10 and meets the bad row
           after 6 sound ones. The empty range at the end, {20, 0}, is allowed, but {21, 0} is not. */
        static const struct { int64_t m_llFirst; size_t m_nCount; int m_nStatus; size_t m_nChecked; } aCases[] = {
            {-1, 1, QVDJNL_OUT_OF_RANGE, 0}, {0, MARKED_ROWS + 1, QVDJNL_OUT_OF_RANGE, 0},
            {MARKED_ROWS, 1, QVDJNL_OUT_OF_RANGE, 0}, {MARKED_ROWS + 1, 0, QVDJNL_OUT_OF_RANGE, 0},
            {0, MARKED_ROWS, QVDJNL_DAMAGED, nBadRow}, {4, 7, QVDJNL_DAMAGED, nBadRow - 4},
            {nBadRow, 1, QVDJNL_DAMAGED, 0}, {MARKED_ROWS, 0, QVDJNL_OK, 0},
        };
        for (size_t i = 0; i < sizeof aCases / sizeof aCases[0]; ++i) {
            CHECK_STATUS(qvdjnl_reader_map_rows(r, aCases[i].m_llFirst, aCases[i].m_nCount, &pRows, &pData, &nOwn,
                                                &nChecked),
                         aCases[i].m_nStatus);
            CHECK(nChecked == aCases[i].m_nChecked);
            /* Holds for every entry of the table, the successful empty range included: without
               rows there is no address to hand out. */
            CHECK(pData == NULL);
            /* The handle is released after each outcome, so the next round can overwrite pRows
               without losing a mapping. */
            CHECK(qvdjnl_rows_release(pRows) == QVDJNL_OK);
        }
    }
    CHECK_STATUS(qvdjnl_reader_map_rows(NULL, 0, 1, &pRows, &pData, &nOwn, &nChecked), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_map_rows(r, 0, 1, &pRows, &pData, NULL, &nChecked), QVDJNL_INVALID_ARGUMENT);
    /* Rows 2 to 9: eight rows that end just before the damaged one. The bad row is outside the
       range, so it does not count against it. */
    CHECK_STATUS(qvdjnl_reader_map_rows(r, 2, nBadRow - 2, &pRows, &pData, &nOwn, &nChecked), QVDJNL_OK);
    CHECK(nOwn == 1 && nChecked == nBadRow - 2 && pRows != NULL && pData != NULL);
    CHECK(qvdjnl_rows_cut(pRows) == 0);
    /* The reader is closed before the rows are looked at, on purpose: the mapping has to live by
       itself until qvdjnl_rows_release. */
    CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);
    /* The test of pData is needed because the CHECK above does not leave the case when the mapping
       failed. */
    for (size_t i = 0; pData != NULL && i < nBadRow - 2; ++i) {
        /* Rows lie QVDJNL_ROW_STRIDE bytes apart in the file's own packed layout, not in that of
           qvdjnl_event. The one-byte valid flag at 20 pushes the kind to 21, and the boolean at 25
           pushes the integer to 26. */
        const uint8_t* pRow = pData + i * QVDJNL_ROW_STRIDE;
        const qvdjnl_event* pWant = &events[i + 2];
        CHECK(RowInt64(pRow, 0) == pWant->time_ns);
        CHECK(RowInt32(pRow, 8) == pWant->device && RowInt32(pRow, 12) == pWant->command);
        CHECK(RowInt32(pRow, 16) == pWant->signal && RowInt32(pRow, 21) == pWant->value_type);
        CHECK(pRow[20] == pWant->value_valid && pRow[25] == pWant->value_bool);
        CHECK(RowInt64(pRow, 26) == pWant->value_int && RowInt64(pRow, 42) == pWant->value_duration_ns);
    }
    CHECK(qvdjnl_rows_cut(NULL) == -1);
    /* Comes after the reader's close and must still succeed; the mapping is the caller's to give
       back. */
    CHECK_STATUS(qvdjnl_rows_release(pRows), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_rows_release(NULL), QVDJNL_OK);
}

/* A cleanly closed log cut inside row 12: damaged from the open on. The
   rows it still holds read sound up to its end (QVDJNL_OK, as at any end:
   the damage is the status's to tell), and none of the rows cut away. */
static void CaseCut(void) {
    enum { nCutRow = 12 };
    qvdjnl_event events[MARKED_ROWS];
    qvdjnl_event aOut[MARKED_ROWS];
    qvdjnl_reader* r = NULL;
    unsigned char* pBytes;
    size_t nSize = 0;
    size_t nRead = 0;
    long nAt;
    int64_t llCount;

    pBytes = MarkedLogBytes("whole.djnl", nCutRow, events, &nSize, &nAt);
    REQUIRE(pBytes != NULL);
    /* Keeps half of the 8-byte mark in row 12, so that row is incomplete and the rows from 13 on
       are gone. */
    CHECK(WriteWholeFile("cut.djnl", pBytes, (size_t)nAt + 4));
    free(pBytes);

    CHECK_STATUS(qvdjnl_reader_open("cut.djnl", &r), QVDJNL_OK);
    REQUIRE(r != NULL);
    CHECK_STATUS(qvdjnl_reader_status(r), QVDJNL_DAMAGED);
    llCount = qvdjnl_reader_count(r);
    /* Only bounds: row 12 is cut, so at most rows 0 to 11 can be left. How many of them the reader
       still counts is not fixed here, and the checks below use llCount instead of a number. */
    CHECK(llCount >= 0 && llCount <= nCutRow);
    CHECK_STATUS(qvdjnl_reader_read_events(r, 0, MARKED_ROWS, aOut, &nRead), QVDJNL_OK);
    CHECK((int64_t)nRead == llCount);
    CHECK(nRead <= MARKED_ROWS && memcmp(aOut, events, nRead * sizeof *aOut) == 0);
    /* llCount + 1 and not llCount, because reading at the end itself is allowed and gives no rows. */
    CHECK_STATUS(qvdjnl_reader_read_events(r, llCount + 1, 1, aOut, &nRead), QVDJNL_OUT_OF_RANGE);
    CHECK_STATUS(qvdjnl_reader_status(r), QVDJNL_DAMAGED);
    {
        /* The count it was closed with, and the damage in verify's words,
           through buffers of every size: as much as fits, NUL-ended, and
           the whole length. */
        char aExpected[96];
        char aText[96];
        size_t nLength = 0;
        int64_t llClosedWith = -1;
        /* Built from the count the reader gave, so the text has to agree with qvdjnl_reader_count
           whatever that number is. */
        const int nExpected = snprintf(aExpected, sizeof aExpected,
                                       "file ends early: closed with %d row(s), %lld remain", MARKED_ROWS,
                                       (long long)llCount);
        CHECK_STATUS(qvdjnl_reader_closed_with(r, &llClosedWith), QVDJNL_OK);
        CHECK(llClosedWith == MARKED_ROWS);
        /* snprintf returns the length the whole text needs, even if it was cut. Only a result
           below the buffer size means aExpected holds all of it. */
        REQUIRE(nExpected > 0 && (size_t)nExpected < sizeof aExpected);
        CHECK_STATUS(qvdjnl_reader_damage(r, NULL, 0, &nLength), QVDJNL_OK);
        CHECK(nLength == (size_t)nExpected);
        /* Runs from room for the terminator alone (1) to room for the whole text with its
           terminator (nExpected + 1). At capacity 5, four characters and a NUL are expected, and
           the length is still that of the full text. */
        for (size_t nCapacity = 1; nCapacity <= (size_t)nExpected + 1; ++nCapacity) {
            memset(aText, 'x', sizeof aText);
            CHECK_STATUS(qvdjnl_reader_damage(r, aText, nCapacity, &nLength), QVDJNL_OK);
            CHECK(nLength == (size_t)nExpected);
            CHECK(memcmp(aText, aExpected, nCapacity - 1) == 0 && aText[nCapacity - 1] == '\0');
            /* The first byte behind the stated capacity must keep its 'x'; this catches a
               terminator written one place too far. */
            CHECK(aText[nCapacity] == 'x');
        }
        CHECK_STATUS(qvdjnl_reader_damage(r, NULL, 1, &nLength), QVDJNL_INVALID_ARGUMENT);
    }
    CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);
    {
        /* The full check says the same, its last line the result. */
        char aLines[2048];
        size_t nLength = 0;
        CHECK_STATUS(qvdjnl_verify("cut.djnl", aLines, sizeof aLines, &nLength), QVDJNL_DAMAGED);
        CHECK(nLength < sizeof aLines && strlen(aLines) == nLength);
        /* The expected words stop before the number of rows that remain, as that number is not
           fixed by this case. */
        CHECK(strstr(aLines, "summary   file ends early: closed with 20 row(s), ") != NULL);
        /* strstr finds the first occurrence. Its address equals the start of the last line only if
           the result stands at the very end and nowhere before. */
        CHECK(nLength > 0 && strstr(aLines, "result    damaged\n") == aLines + nLength - strlen("result    damaged\n"));
        CHECK_STATUS(qvdjnl_verify("whole.djnl", aLines, sizeof aLines, &nLength), QVDJNL_OK);
        CHECK(strstr(aLines, "result    sound\n") != NULL);
        /* Puts something into the buffer first, so that the check for an empty text shows a failed
           verify clears it and does not leave the lines of the call before. */
        aLines[0] = 'x';
        CHECK_STATUS(qvdjnl_verify("missing.djnl", aLines, sizeof aLines, &nLength), QVDJNL_OPEN_FAILED);
        CHECK(nLength == 0 && aLines[0] == '\0');
    }
}

/* Paths that are not there: the handle stays NULL, the status says why. */
static void CaseMissing(void) {
    /* The pointer's own address serves as a value that is certainly not NULL. It is never used as
       a reader; the failed open has to replace it with NULL, and it is set again before each
       further try. */
    qvdjnl_reader* r = (qvdjnl_reader*)&r; /* not NULL before the call */
    qvdjnl_writer* w = (qvdjnl_writer*)&w;
    CHECK_STATUS(qvdjnl_reader_open("no-such.djnl", &r), QVDJNL_OPEN_FAILED);
    CHECK(r == NULL);
    r = (qvdjnl_reader*)&r;
    CHECK_STATUS(qvdjnl_reader_open("no-such-folder/x.djnl", &r), QVDJNL_OPEN_FAILED);
    CHECK(r == NULL);
    r = (qvdjnl_reader*)&r;
    CHECK_STATUS(qvdjnl_reader_open("", &r), QVDJNL_OPEN_FAILED);
    CHECK(r == NULL);
    CHECK_STATUS(qvdjnl_writer_create("no-such-folder/x.djnl", &w), QVDJNL_OPEN_FAILED);
    CHECK(w == NULL);
    {
        /* A file that is no log at all. */
        static const unsigned char aText[] = "time,device,command\n0,1,7\n";
        /* sizeof counts the NUL at the end of the literal, which does not belong in the file; 26
           bytes are written. */
        CHECK(WriteWholeFile("text.djnl", aText, sizeof aText - 1));
        r = (qvdjnl_reader*)&r;
        /* The file is shorter than a log can be, so the status is QVDJNL_TOO_SMALL and not
           QVDJNL_BAD_MAGIC. */
        CHECK_STATUS(qvdjnl_reader_open("text.djnl", &r), QVDJNL_TOO_SMALL);
        CHECK(r == NULL);
    }
    {
        /* A name outside ASCII, given as UTF-8, on every platform. */
        const char* pszName = "Ger\xC3\xA4t-\xE6\x97\xA5\xE6\x9C\xAC.djnl";
        qvdjnl_event event = CommandEvent(1, 2, 3);
        /* Both sides must turn the same UTF-8 bytes into the same file name. If only one of them
           did so, the open below would not find the log. */
        WriteLog(pszName, &event, 1);
        CHECK_STATUS(qvdjnl_reader_open(pszName, &r), QVDJNL_OK);
        REQUIRE(r != NULL);
        CheckRows(r, 0, 1, &event);
        CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);
    }
}

/* A folder is no log for the reader or the writer. */
static void CaseFolder(void) {
    qvdjnl_reader* r = (qvdjnl_reader*)&r;
    qvdjnl_writer* w = (qvdjnl_writer*)&w;
    /* The working folder is there on each run, so the refusal is due to its being a folder. The
       status is the one a missing file gets; CaseOsError looks at the number behind it. */
    CHECK_STATUS(qvdjnl_reader_open(".", &r), QVDJNL_OPEN_FAILED);
    CHECK(r == NULL);
    CHECK_STATUS(qvdjnl_writer_create(".", &w), QVDJNL_OPEN_FAILED);
    CHECK(w == NULL);
}

/* One writer per path: a second create is refused while the first writer,
   or a reader, has the path open, and the first writer goes on. */
static void CaseSecondWriter(void) {
    qvdjnl_writer* w = NULL;
    qvdjnl_writer* w2 = (qvdjnl_writer*)&w2;
    qvdjnl_reader* r = NULL;
    qvdjnl_event events[2];
    size_t nStored = 0;

    events[0] = CommandEvent(1, 1, 1);
    events[1] = CommandEvent(2, 1, 2);
    CHECK_STATUS(qvdjnl_writer_create("one.djnl", &w), QVDJNL_OK);
    REQUIRE(w != NULL);
    CHECK_STATUS(qvdjnl_writer_add_events(w, events, 1, &nStored), QVDJNL_OK);
    /* Both writers belong to one process, so the lock has to hold between handles and not just
       between processes. */
    CHECK_STATUS(qvdjnl_writer_create("one.djnl", &w2), QVDJNL_LOCKED);
    CHECK(w2 == NULL);
    CHECK_STATUS(qvdjnl_writer_add_events(w, events + 1, 1, &nStored), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_writer_close(w), QVDJNL_OK);

    CHECK_STATUS(qvdjnl_reader_open("one.djnl", &r), QVDJNL_OK);
    REQUIRE(r != NULL);
    CheckRows(r, 0, 2, events); /* the refused create left the log as it was */
    w2 = (qvdjnl_writer*)&w2;
    /* An open reader keeps a new writer away, because create would replace the log under it. The
       other way round is allowed: CaseLive opens a reader beside a working writer. */
    CHECK_STATUS(qvdjnl_writer_create("one.djnl", &w2), QVDJNL_LOCKED);
    CHECK(w2 == NULL);
    CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);

    /* Once nobody has it open, a create replaces the log. */
    CHECK_STATUS(qvdjnl_writer_create("one.djnl", &w), QVDJNL_OK);
    REQUIRE(w != NULL);
    CHECK_STATUS(qvdjnl_writer_close(w), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_reader_open("one.djnl", &r), QVDJNL_OK);
    REQUIRE(r != NULL);
    /* The two rows of the first log are gone: create starts an empty log and does not append. */
    CHECK(qvdjnl_reader_count(r) == 0);
    CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);
}

/* A NULL handle or pointer anywhere: QVDJNL_INVALID_ARGUMENT (count -1),
   no crash, and the sound arguments of the same call untouched. */
static void CaseNullArguments(void) {
    qvdjnl_writer* w = NULL;
    qvdjnl_reader* r = NULL;
    qvdjnl_event event = CommandEvent(1, 1, 1);
    qvdjnl_event aOut[2];
    qvdjnl_device_info device = {1, 2, -1};
    size_t nSize = 99;
    /* Marks for the outputs: 77 and 7.5 must still be there after the calls with a NULL handle. */
    int64_t llValue = 77;
    double dValue = 7.5;

    CHECK_STATUS(qvdjnl_writer_create(NULL, &w), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_writer_create("null.djnl", NULL), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_open(NULL, &r), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_open("null.djnl", NULL), QVDJNL_INVALID_ARGUMENT);
    CHECK(w == NULL && r == NULL);

    CHECK_STATUS(qvdjnl_writer_add_events(NULL, &event, 1, &nSize), QVDJNL_INVALID_ARGUMENT);
    /* The stored count is the exception to "untouched": it is set to 0 as soon as its pointer is
       usable, even when the handle is NULL. */
    CHECK(nSize == 0);
    CHECK_STATUS(qvdjnl_writer_set_start_time(NULL, 1), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_writer_set_duration(NULL, 1), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_writer_set_sample_rate(NULL, 1.0), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_writer_set_devices(NULL, &device, 1), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_writer_flush(NULL), QVDJNL_INVALID_ARGUMENT);

    CHECK(qvdjnl_reader_count(NULL) == -1);
    CHECK_STATUS(qvdjnl_reader_read_events(NULL, 0, 1, aOut, &nSize), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_start_time(NULL, &llValue), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_duration(NULL, &llValue), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_sample_rate(NULL, &dValue), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_devices(NULL, &device, 1, &nSize), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_status(NULL), QVDJNL_INVALID_ARGUMENT);
    CHECK(llValue == 77 && dValue == 7.5);

    /* Sound handles, NULL pointers beside them. */
    CHECK_STATUS(qvdjnl_writer_create("null.djnl", &w), QVDJNL_OK);
    REQUIRE(w != NULL);
    /* NULL is refused here because one event is announced. With a count of 0 the same pointer is
       accepted, as CaseSound shows. */
    CHECK_STATUS(qvdjnl_writer_add_events(w, NULL, 1, &nSize), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_writer_add_events(w, &event, 1, NULL), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_writer_set_devices(w, NULL, 1), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_writer_set_devices(w, NULL, 0), QVDJNL_OK);
    /* The writer must still work after the refused calls. This is the one row the log ends up
       with, and the reader checks it at the end of the case. */
    CHECK_STATUS(qvdjnl_writer_add_events(w, &event, 1, &nSize), QVDJNL_OK);
    CHECK(nSize == 1);
    CHECK_STATUS(qvdjnl_writer_close(w), QVDJNL_OK);

    CHECK_STATUS(qvdjnl_reader_open("null.djnl", &r), QVDJNL_OK);
    REQUIRE(r != NULL);
    nSize = 99;
    CHECK_STATUS(qvdjnl_reader_read_events(r, 0, 1, NULL, &nSize), QVDJNL_INVALID_ARGUMENT);
    /* As with add_events, a refused read reports 0 rows in place of the 99. */
    CHECK(nSize == 0);
    CHECK_STATUS(qvdjnl_reader_read_events(r, 0, 1, aOut, NULL), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_start_time(r, NULL), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_duration(r, NULL), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_sample_rate(r, NULL), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_devices(r, NULL, 1, &nSize), QVDJNL_INVALID_ARGUMENT);
    CHECK_STATUS(qvdjnl_reader_devices(r, &device, 1, NULL), QVDJNL_INVALID_ARGUMENT);
    /* The log is unharmed by all of it. */
    CHECK_STATUS(qvdjnl_reader_status(r), QVDJNL_OK);
    CheckRows(r, 0, 1, &event);
    CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);
}

/* 8 threads add batches to one writer while 2 threads share one reader.
   Each event names its thread (device), batch (command), place in the batch
   (signal) and the batch's size (value_int): in the final log every batch
   must be found once, whole and in consecutive rows. Some batches are
   longer than the runs the writer commits them in (4096 events). */
enum { nAdders = 8, nBatchesPerAdder = 60, nSmallBatch = 97, nLongBatch = 4096 + 200, nReaders = 2 };

/* What one thread gets. The writer, the reader and the two counters are shared by all of them; the
   number and the row total belong to the one thread. */
typedef struct {
    qvdjnl_writer* m_pWriter;
    qvdjnl_reader* m_pReader;
    /* Becomes the device of the events an adder writes. The readers get 8 and 9 here and do not
       use it. */
    int m_nAdder;
    /* Adders that have not finished yet. It tells the readers when they may stop. */
    atomic_int* m_pnAddersLeft;
    atomic_int* m_pnNotStarted;  /* every thread waits for all to start, so that they overlap */
    /* Not atomic: its thread alone writes it, and CaseThreads reads it after the join. */
    int64_t m_llRowsSeen;
} ThreadsArg;

/* Depends on nothing but its arguments, so the adders, the expected total and the final check
   arrive at the same sizes without sharing any. */
static size_t BatchSize(int nAdder, int nBatch) {
    /* Batches 1, 7, 13 and so on up to 55, ten per adder. Adder 0 gets 4296 events and adder 7
       gets 4296 - 7 * 13 = 4205, so all of them exceed 4096. */
    if (nBatch % 6 == 1) return nLongBatch - (size_t)nAdder * 13;
    /* From 1 to 97 events, never 0. Adder 2 and batch 3 give (62 + 51) % 97 = 16 and thus 17
       events. */
    return 1 + (size_t)((nAdder * 31 + nBatch * 17) % nSmallBatch);
}

static void WaitForAllThreads(ThreadsArg* pThreads) {
    atomic_fetch_sub(pThreads->m_pnNotStarted, 1);
    /* Spins without sleeping, so that the threads set off as close together as possible. It ends
       only when the counter reaches 0, which is why CaseThreads also counts down for threads that
       could not be started. */
    while (atomic_load(pThreads->m_pnNotStarted) > 0) {
    }
}

static void AddBatches(void* pArg) {
    ThreadsArg* pThreads = pArg;
    /* Room for the largest batch, the 4296 events of adder 0; the buffer is used again for each
       batch. */
    qvdjnl_event* aBatch = malloc(nLongBatch * sizeof *aBatch);
    /* Comes before the test of the buffer: a thread that left without counting itself in would
       keep the others spinning for ever. */
    WaitForAllThreads(pThreads);
    CHECK(aBatch != NULL);
    for (int nBatch = 0; nBatch < nBatchesPerAdder && aBatch != NULL; ++nBatch) {
        const size_t nSize = BatchSize(pThreads->m_nAdder, nBatch);
        size_t nStored = 0;
        for (size_t i = 0; i < nSize; ++i) {
            aBatch[i] = IntSignalEvent((int64_t)i, pThreads->m_nAdder, (int32_t)i, (int64_t)nSize);
            /* IntSignalEvent sets the command to -1. The batch number goes there, so these events
               carry both a command and a signal, and the library stores them as they are. */
            aBatch[i].command = nBatch;
        }
        /* One call for the whole batch, also for the long ones. That the rows of one call stay
           together while seven other threads add theirs is what the final check looks for. */
        CHECK_STATUS(qvdjnl_writer_add_events(pThreads->m_pWriter, aBatch, nSize, &nStored), QVDJNL_OK);
        CHECK(nStored == nSize);
    }
    free(aBatch);
    /* Also reached when the allocation failed. Without it the readers would wait for this adder
       without end. */
    atomic_fetch_sub(pThreads->m_pnAddersLeft, 1);
}

/* Reads what is there, again and again until the adders are done: the count
   never shrinks and every row read is sound and one the adders wrote. */
static void ReadWhileAdding(void* pArg) {
    ThreadsArg* pThreads = pArg;
    qvdjnl_event aRows[256];
    int64_t llLastCount = 0;
    int bLastRound = 0;
    WaitForAllThreads(pThreads);
    while (!bLastRound) {
        /* Has to be read before the count. If no adder is left at this point, the count taken next
           covers all rows, and this last round reads the complete log. In the other order, rows
           added between the two reads could be missed. */
        bLastRound = atomic_load(pThreads->m_pnAddersLeft) == 0;
        const int64_t llCount = qvdjnl_reader_count(pThreads->m_pReader);
        CHECK(llCount >= llLastCount);
        llLastCount = llCount;
        /* Each round starts again at row 0, so early rows are read many times while later ones are
           being added. */
        for (int64_t llAt = 0; llAt < llCount;) {
            size_t nRead = 0;
            CHECK_STATUS(qvdjnl_reader_read_events(pThreads->m_pReader, llAt, 256, aRows, &nRead), QVDJNL_OK);
            /* llAt is below the count, so at least one row should come. If none does, this keeps a
               failure from turning into an endless loop. */
            if (nRead == 0) break;
            for (size_t i = 0; i < nRead; ++i) {
                CHECK(aRows[i].device >= 0 && aRows[i].device < nAdders);
                /* The signal is the place in the batch and value_int the batch's size, so a row
                   mixed from two events is likely to break this relation. */
                CHECK(aRows[i].signal >= 0 && aRows[i].signal < aRows[i].value_int);
            }
            llAt += (int64_t)nRead;
            /* Sums up all rounds, so the total may be far above the number of rows in the log. */
            pThreads->m_llRowsSeen += (int64_t)nRead;
        }
    }
}

static void CaseThreads(void) {
    qvdjnl_writer* w = NULL;
    qvdjnl_reader* r = NULL;
    atomic_int nAddersLeft;
    atomic_int nNotStarted;
    /* The arguments, the thread records and the counters are on this function's stack, and the
       threads point at them. So no return may come between the first start and the joins. */
    ThreadsArg aArgs[nAdders + nReaders];
    Thread aThreads[nAdders + nReaders];
    size_t nTotal = 0;
    int nStarted = 0;

    for (int t = 0; t < nAdders; ++t) {
        /* The number of rows the finished log must have, worked out before a thread runs. */
        for (int b = 0; b < nBatchesPerAdder; ++b) nTotal += BatchSize(t, b);
    }
    /* Both counters need their full value before the first thread starts. Counted up as threads
       start, they could be 0 for a moment and let the first ones run ahead. */
    atomic_init(&nAddersLeft, nAdders);
    atomic_init(&nNotStarted, nAdders + nReaders);
    CHECK_STATUS(qvdjnl_writer_create("threads.djnl", &w), QVDJNL_OK);
    REQUIRE(w != NULL);
    CHECK_STATUS(qvdjnl_reader_open("threads.djnl", &r), QVDJNL_OK);
    REQUIRE(r != NULL);
    for (int t = 0; t < nAdders + nReaders; ++t) {
        aArgs[t].m_pWriter = w;
        aArgs[t].m_pReader = r;
        aArgs[t].m_nAdder = t;
        aArgs[t].m_pnAddersLeft = &nAddersLeft;
        aArgs[t].m_pnNotStarted = &nNotStarted;
        aArgs[t].m_llRowsSeen = 0;
        aThreads[t].m_pBody = t < nAdders ? AddBatches : ReadWhileAdding;
        aThreads[t].m_pArg = &aArgs[t];
    }
    for (int t = 0; t < nAdders + nReaders; ++t) {
        /* Stops at the first failure, so the threads that run are numbers 0 to nStarted - 1 and
           exactly those are joined below. */
        if (!StartThread(&aThreads[t])) break;
        nStarted = t + 1;
    }
    /* Threads that never started are done, so that the others stop waiting. */
    for (int t = nStarted; t < nAdders + nReaders; ++t) {
        atomic_fetch_sub(&nNotStarted, 1);
        /* The readers come after the adders in the array and are not part of this counter. */
        if (t < nAdders) atomic_fetch_sub(&nAddersLeft, 1);
    }
    for (int t = 0; t < nStarted; ++t) JoinThread(&aThreads[t]);
    /* Must not move above the joins: REQUIRE returns, and running threads would be left with
       pointers into a stack frame that is gone. */
    REQUIRE(nStarted == nAdders + nReaders);
    /* The last round of a reader covers the whole log, so its total is at least nTotal; the rounds
       before only add to it. */
    for (int t = nAdders; t < nAdders + nReaders; ++t) CHECK(aArgs[t].m_llRowsSeen >= (int64_t)nTotal);
    CHECK_STATUS(qvdjnl_writer_close(w), QVDJNL_OK);
    CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);

    /* The final log: batches one after another, each whole and found once. */
    {
        qvdjnl_event* aRows = calloc(nTotal, sizeof *aRows);
        unsigned char abFound[nAdders][nBatchesPerAdder];
        size_t nRead = 0;
        memset(abFound, 0, sizeof abFound);
        REQUIRE(aRows != NULL);
        CHECK_STATUS(qvdjnl_reader_open("threads.djnl", &r), QVDJNL_OK);
        /* REQUIRE on the next line returns at once, so the buffer has to be freed first. */
        if (r == NULL) free(aRows);
        REQUIRE(r != NULL);
        CHECK(qvdjnl_reader_count(r) == (int64_t)nTotal);
        CHECK_STATUS(qvdjnl_reader_read_events(r, 0, nTotal, aRows, &nRead), QVDJNL_OK);
        CHECK(nRead == nTotal);
        /* nAt goes from the head of one batch to the head of the next. The batches may come in any
           order, so each head says which batch it starts. */
        for (size_t nAt = 0; nAt < nRead;) {
            const qvdjnl_event* pHead = &aRows[nAt];
            const int nAdder = pHead->device;
            const int nBatch = pHead->command;
            size_t nSize;
            /* The range tests come before the two numbers are used as indexes into abFound. A head
               must also be place 0 of its batch; another place means that a batch was split. */
            if (nAdder < 0 || nAdder >= nAdders || nBatch < 0 || nBatch >= nBatchesPerAdder || pHead->signal != 0) {
                fprintf(stderr, "row %llu starts no batch\n", (unsigned long long)nAt);
                PrintEvent("read", (int64_t)nAt, pHead);
                atomic_fetch_add(&g_nFailures, 1);
                /* Without a usable head the size of the batch is unknown, so there is no next head
                   to go on to. */
                break;
            }
            nSize = BatchSize(nAdder, nBatch);
            CHECK(pHead->value_int == (int64_t)nSize);
            /* A batch met twice was either stored twice or split in a way the head test did not
               catch. */
            CHECK(abFound[nAdder][nBatch] == 0);
            abFound[nAdder][nBatch] = 1;
            for (size_t i = 0; i < nSize && nAt + i < nRead; ++i) {
                const qvdjnl_event* pRow = &aRows[nAt + i];
                if (pRow->device != nAdder || pRow->command != nBatch || pRow->signal != (int32_t)i) {
                    fprintf(stderr, "batch %d of thread %d is not whole at row %llu\n", nBatch, nAdder,
                            (unsigned long long)(nAt + i));
                    PrintEvent("read", (int64_t)(nAt + i), pRow);
                    atomic_fetch_add(&g_nFailures, 1);
                    /* Leaves the inner loop only: one message for a broken batch is enough, and
                       the walk goes on with the next one. */
                    break;
                }
            }
            nAt += nSize;
        }
        for (int t = 0; t < nAdders; ++t) {
            /* Finds the batches that are missing altogether, which the walk over the rows cannot
               notice. */
            for (int b = 0; b < nBatchesPerAdder; ++b) CHECK(abFound[t][b] == 1);
        }
        free(aRows);
        CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);
    }
}

/* qvdjnl_last_os_error: the OS's number behind the last call of this
   thread that the OS refused, 0 after any other call. */
#if defined(_WIN32)
#  define QV_NO_FILE ERROR_FILE_NOT_FOUND
/* Windows has separate numbers for a missing file and a missing folder on the way to it. */
#  define QV_NO_FOLDER ERROR_PATH_NOT_FOUND
#else
#  include <errno.h>
#  include <sys/resource.h>
#  include <unistd.h>
#  define QV_NO_FILE ENOENT
/* POSIX gives ENOENT in both cases. The two names keep the table below the same for both
   platforms. */
#  define QV_NO_FOLDER ENOENT
#endif

static void LastOsErrorOfThisThread(void* pArgument) {
    int* pnSeen = (int*)pArgument;
    qvdjnl_reader* r = NULL;
    *pnSeen = qvdjnl_last_os_error();        /* the other thread's failure is not this one's */
    /* A failure of its own, so that the starting thread can see afterwards that its number was not
       replaced. On Windows the two numbers differ, which makes a shared variable show. */
    CHECK_STATUS(qvdjnl_reader_open("no-such.djnl", &r), QVDJNL_OPEN_FAILED);
    CHECK(qvdjnl_last_os_error() == QV_NO_FILE);
}

static void CaseOsError(void) {
    qvdjnl_event event = CommandEvent(1, 2, 3);
    WriteLog("sound.djnl", &event, 1);
    static const unsigned char aText[] = "time,device,command\n";
    CHECK(WriteWholeFile("text.djnl", aText, sizeof aText - 1));

    /* Each call after a failure the OS gave ENOENT, so that a 0 shows it was cleared. */
    typedef struct {
        const char* m_pszWhat;
        /* Chooses the call: nonzero for qvdjnl_writer_create, 0 for qvdjnl_reader_open. */
        int m_bCreate;
        const char* m_pszPath;
        int m_nStatus;
        int m_nOsError; /* -1: any nonzero number */
    } OpenCase;
    static const OpenCase aCases[] = {
        {"missing file", 0, "no-such.djnl", QVDJNL_OPEN_FAILED, QV_NO_FILE},
        {"missing folder", 0, "no-such-folder/x.djnl", QVDJNL_OPEN_FAILED, QV_NO_FOLDER},
        {"create in a missing folder", 1, "no-such-folder/x.djnl", QVDJNL_OPEN_FAILED, QV_NO_FOLDER},
        {"a folder", 0, ".", QVDJNL_OPEN_FAILED, -1},
        {"a sound log", 0, "sound.djnl", QVDJNL_OK, 0},
        {"no log", 0, "text.djnl", QVDJNL_TOO_SMALL, 0},
        {"a new log", 1, "new.djnl", QVDJNL_OK, 0},
    };
    for (size_t i = 0; i < sizeof aCases / sizeof aCases[0]; ++i) {
        const OpenCase* c = &aCases[i];
        qvdjnl_reader* rMissing = NULL;
        CHECK_STATUS(qvdjnl_reader_open("no-such.djnl", &rMissing), QVDJNL_OPEN_FAILED);
        CHECK(qvdjnl_last_os_error() == QV_NO_FILE);
        void* pHandle = NULL;
        /* One variable takes the handle of either kind; the same flag decides below how it is
           closed. */
        const int nStatus = c->m_bCreate ? qvdjnl_writer_create(c->m_pszPath, (qvdjnl_writer**)&pHandle)
                                         : qvdjnl_reader_open(c->m_pszPath, (qvdjnl_reader**)&pHandle);
        /* Fetched at once, since the next call that takes a handle or a path sets the number anew. */
        const int nOsError = qvdjnl_last_os_error();
        /* For a folder the number differs between platforms, so the table has -1 there and
           anything but 0 passes. */
        if (nStatus != c->m_nStatus || (c->m_nOsError < 0 ? nOsError == 0 : nOsError != c->m_nOsError)) {
            fprintf(stderr, "%s: status %d, OS error %d; want %d, %d\n", c->m_pszWhat, nStatus, nOsError,
                    c->m_nStatus, c->m_nOsError);
            atomic_fetch_add(&g_nFailures, 1);
        }
        /* The phrase of the status does not clear the number. */
        (void)qvdjnl_status_text(nStatus);
        CHECK(qvdjnl_last_os_error() == nOsError);
        /* For the entries that fail, the handle is NULL, and closing NULL gives QVDJNL_OK. So the
           same line serves all entries. */
        if (c->m_bCreate) CHECK_STATUS(qvdjnl_writer_close((qvdjnl_writer*)pHandle), QVDJNL_OK);
        else CHECK_STATUS(qvdjnl_reader_close((qvdjnl_reader*)pHandle), QVDJNL_OK);
    }
    {
        /* A refused argument, a lock and a count are no OS failures either. */
        qvdjnl_reader* r = NULL;
        qvdjnl_writer* w = NULL;
        qvdjnl_writer* w2 = NULL;
        /* Each pair below starts with a failure that leaves a nonzero number. Without it, a 0
           could simply be left over from an earlier success. */
        CHECK_STATUS(qvdjnl_reader_open("no-such.djnl", &r), QVDJNL_OPEN_FAILED);
        CHECK_STATUS(qvdjnl_reader_open(NULL, &r), QVDJNL_INVALID_ARGUMENT);
        CHECK(qvdjnl_last_os_error() == 0);
        CHECK_STATUS(qvdjnl_reader_open("no-such.djnl", &r), QVDJNL_OPEN_FAILED);
        CHECK(qvdjnl_reader_count(NULL) == -1);
        CHECK(qvdjnl_last_os_error() == 0);
        /* Every call that takes a handle or path sets it, a refused argument too. */
        size_t nLength = 0;
        int64_t llRows = 0;
        CHECK_STATUS(qvdjnl_reader_open("no-such.djnl", &r), QVDJNL_OPEN_FAILED);
        CHECK_STATUS(qvdjnl_reader_damage(NULL, NULL, 0, &nLength), QVDJNL_INVALID_ARGUMENT);
        CHECK(qvdjnl_last_os_error() == 0);
        CHECK_STATUS(qvdjnl_reader_open("no-such.djnl", &r), QVDJNL_OPEN_FAILED);
        CHECK_STATUS(qvdjnl_reader_closed_with(NULL, &llRows), QVDJNL_INVALID_ARGUMENT);
        CHECK(qvdjnl_last_os_error() == 0);
        CHECK_STATUS(qvdjnl_reader_open("no-such.djnl", &r), QVDJNL_OPEN_FAILED);
        CHECK_STATUS(qvdjnl_reader_next_readable(NULL, 0, &llRows), QVDJNL_INVALID_ARGUMENT);
        CHECK(qvdjnl_last_os_error() == 0);
        CHECK_STATUS(qvdjnl_reader_open("no-such.djnl", &r), QVDJNL_OPEN_FAILED);
        CHECK_STATUS(qvdjnl_verify(NULL, NULL, 0, &nLength), QVDJNL_INVALID_ARGUMENT);
        CHECK(qvdjnl_last_os_error() == 0);
        CHECK_STATUS(qvdjnl_writer_create("locked.djnl", &w), QVDJNL_OK);
        CHECK_STATUS(qvdjnl_reader_open("no-such.djnl", &r), QVDJNL_OPEN_FAILED);
        /* The refusal because of the lock has a status of its own, QVDJNL_LOCKED, and so leaves no
           OS number behind. */
        CHECK_STATUS(qvdjnl_writer_create("locked.djnl", &w2), QVDJNL_LOCKED);
        CHECK(qvdjnl_last_os_error() == 0);
        CHECK_STATUS(qvdjnl_writer_close(w), QVDJNL_OK);
    }
    {
        /* Per thread: another thread neither sees nor clears this one's. */
        qvdjnl_reader* r = NULL;
        int nSeen = -1;
        CHECK_STATUS(qvdjnl_reader_open("no-such-folder/x.djnl", &r), QVDJNL_OPEN_FAILED);
        Thread thread;
        thread.m_pBody = LastOsErrorOfThisThread;
        thread.m_pArg = &nSeen;
        REQUIRE(StartThread(&thread));
        JoinThread(&thread);
        /* The new thread starts with 0, although the last call of the starting thread failed. The
           -1 would still be here if the thread had not run. */
        CHECK(nSeen == 0);
        CHECK(qvdjnl_last_os_error() == QV_NO_FOLDER);
    }
#if !defined(_WIN32)
    {
        /* Out of descriptors: EMFILE, and the same open works once some are free. */
        struct rlimit limit;
        REQUIRE(getrlimit(RLIMIT_NOFILE, &limit) == 0);
        struct rlimit low = limit;
        /* Lowers only the soft limit. The hard limit stays, so the process may raise the soft one
           again at the end of this block. */
        low.rlim_cur = 64;
        REQUIRE(setrlimit(RLIMIT_NOFILE, &low) == 0);
        /* With a limit of 64 the descriptors still to be had are numbered below 64, and stderr
           holds one of them, so dup fails before the array is full. */
        int anFds[64];
        int nFds = 0;
        while (nFds < 64) {
            const int nFd = dup(fileno(stderr));
            if (nFd < 0) break;
            anFds[nFds++] = nFd;
        }
        qvdjnl_reader* r = NULL;
        /* With every descriptor taken, even a log that is there cannot be opened. The status is
           that of other failed opens, and the number alone tells the reason. */
        CHECK_STATUS(qvdjnl_reader_open("sound.djnl", &r), QVDJNL_OPEN_FAILED);
        CHECK(qvdjnl_last_os_error() == EMFILE);
        while (nFds > 0) close(anFds[--nFds]);
        CHECK_STATUS(qvdjnl_reader_open("sound.djnl", &r), QVDJNL_OK);
        CHECK(qvdjnl_last_os_error() == 0);
        CHECK_STATUS(qvdjnl_reader_close(r), QVDJNL_OK);
        /* Puts the old limit back, so that nothing after this block runs with 64. */
        REQUIRE(setrlimit(RLIMIT_NOFILE, &limit) == 0);
    }
#endif
}

/* ---- main -------------------------------------------------------------- */

typedef struct {
    /* The name is what the command line has to give for this case. */
    const char* m_pszName;
    void (*m_pCase)(void);
} Case;

/* A case runs only if it is entered here; main searches this table and also prints the usage text
   from it. */
static const Case g_aCases[] = {
    {"status_and_version", CaseStatusAndVersion},
    {"sound", CaseSound},
    {"every_value", CaseEveryValue},
    {"not_set", CaseNotSet},
    {"live", CaseLive},
    {"damaged", CaseDamaged},
    {"mapped_rows", CaseMappedRows},
    {"cut", CaseCut},
    {"missing", CaseMissing},
    {"folder", CaseFolder},
    {"second_writer", CaseSecondWriter},
    {"null_arguments", CaseNullArguments},
    {"threads", CaseThreads},
    {"os_error", CaseOsError},
};

/* Runs one case per process, so a crash or a leftover of one cannot touch another. The exit code
   is 0 when all checks passed, 1 when some failed, and 2 when no case was named or the name is
   unknown. */
int main(int argc, char** argv) {
    const size_t nCases = sizeof g_aCases / sizeof g_aCases[0];
    if (argc == 2) {
        for (size_t i = 0; i < nCases; ++i) {
            if (strcmp(argv[1], g_aCases[i].m_pszName) == 0) {
                g_aCases[i].m_pCase();
                /* Read after the case has returned. CaseThreads and CaseOsError join the threads
                   they start, so no failure can be added after this. */
                const int nFailures = atomic_load(&g_nFailures);
                printf("%s: %s (%d failed checks)\n", g_aCases[i].m_pszName, nFailures == 0 ? "passed" : "FAILED",
                       nFailures);
                return nFailures == 0 ? 0 : 1;
            }
        }
    }
    /* argc may be 0, and then argv[0] is no program name; the fixed one takes its place. */
    fprintf(stderr, "usage: %s CASE, one of:", argc > 0 ? argv[0] : "QVDjnlCApiTest");
    for (size_t i = 0; i < nCases; ++i) fprintf(stderr, " %s", g_aCases[i].m_pszName);
    fprintf(stderr, "\n");
    return 2;
}
