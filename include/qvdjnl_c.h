/* The C interface of the device event log, complete on its own: a
   program in C, or in any language that can call C functions of a shared
   library (C#, LabVIEW, Python's ctypes ...), needs nothing but this header
   and the library QVDjnl (libQVDjnl.so on Linux, QVDjnl.dll on Windows).

   A log is a file of events in the order they were added (each event one
   row, sealed by a checksum) and a few file-wide values: a start time, a
   duration, a sample rate and a table of QVDJNL_MAX_DEVICES device
   entries. One writer creates and fills it; readers open it, also while
   the writer is still adding.

   Plain C (C99 and later) and C++, with a stable ABI. Every function uses
   the platform's C calling convention, the only one on Windows x64 and
   x86-64 Linux (C#'s DllImport default fits; in LabVIEW's Call Library
   Function node choose "C"). Integers are the fixed-width types of
   <stdint.h>; size_t is 64 bits on 64-bit platforms (C#: UIntPtr or
   nuint). Strings the library returns are static and must not be freed.
   No exception crosses the interface: every call returns a status, and
   memory exhaustion inside a call is QVDJNL_NO_MEMORY. Paths are UTF-8 on
   every platform (Windows: made into wide paths inside, so any name the
   file system takes works).

   Handles and threads: one writer or reader handle may be used from several
   threads at once. Calls on one handle are serialized inside it, and the
   events of one qvdjnl_writer_add_events call land as consecutive rows,
   never interleaved with another thread's. (The C++ classes are one thread
   per object; this handle is the way to share one log between threads.)
   Closing a handle while another thread still uses it is the caller's
   error.

   Pointers: every handle and out-pointer must be non-NULL, else the call
   gives QVDJNL_INVALID_ARGUMENT and changes nothing; an input or output
   array may be NULL only when its count (or capacity) is 0. */
#ifndef QVDJNL_C_H
#define QVDJNL_C_H

#include <QVDjnlExport.h>
#include <QVDjnlVersion.h> /* QVDJNL_VERSION_MAJOR, _MINOR, _PATCH, _STRING: the headers' version */

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvdjnl_writer qvdjnl_writer;
typedef struct qvdjnl_reader qvdjnl_reader;

/* One event: a command sent to a device, or a typed value of one of its
   signals, at a time since the recording's start. An event is a command
   when command >= 0 and signal is -1, a signal value when signal >= 0 and
   command is -1; the library stores any combination as given and checks
   none. The value has one slot for each kind, all four always stored;
   value_type says which one is meant by the recording software's own
   convention (the tools of this project read 0 boolean, 1 integer,
   2 double, 3 duration; -1 no value). Every field is stored and read back
   unchanged, whatever its value (NaN and infinities included); on input
   value_valid and value_bool count as 1 when nonzero, and reserved is
   ignored; on output reserved is zero. */
typedef struct qvdjnl_event {      /* 56 bytes, the same layout on every 64-bit platform */
    int64_t time_ns;               /* ns since the log's start time; -1 = not set */
    int32_t device;                /* device id, an entry of the device table by convention; -1 = none */
    int32_t command;               /* command id; -1 = not a command */
    int32_t signal;                /* signal id; -1 = not a signal */
    int32_t value_type;            /* the value's kind, as above; -1 = no kind */
    int64_t value_int;             /* integer slot (default 0) */
    double  value_double;          /* floating-point slot (default 0.0) */
    int64_t value_duration_ns;     /* duration slot, ns; -1 = not set */
    uint8_t value_valid;           /* 1: the value is present; 0: not */
    uint8_t value_bool;            /* boolean slot: 0 or 1 */
    uint8_t reserved[6];           /* zero */
} qvdjnl_event;

/* One entry of the device table: three values whose meaning is the
   recording software's; -1 = not set. A new log holds QVDJNL_MAX_DEVICES
   entries of -1, -1, -1. */
typedef struct qvdjnl_device_info { int32_t value1, value2, value3; } qvdjnl_device_info;

/* The layout is part of the ABI (other languages mirror it byte for byte). */
#if defined(__cplusplus) && __cplusplus >= 201103L
#  define QVDJNL_LAYOUT_CHECK(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#  define QVDJNL_LAYOUT_CHECK(cond, name) _Static_assert(cond, #name)
#else
   /* C99 and C++98: an array of negative size fails to compile. */
#  define QVDJNL_LAYOUT_CHECK(cond, name) typedef char qvdjnl_layout_check_##name[(cond) ? 1 : -1]
#endif
QVDJNL_LAYOUT_CHECK(sizeof(qvdjnl_event) == 56, event_size);
QVDJNL_LAYOUT_CHECK(offsetof(qvdjnl_event, time_ns) == 0, time_ns_offset);
QVDJNL_LAYOUT_CHECK(offsetof(qvdjnl_event, device) == 8, device_offset);
QVDJNL_LAYOUT_CHECK(offsetof(qvdjnl_event, command) == 12, command_offset);
QVDJNL_LAYOUT_CHECK(offsetof(qvdjnl_event, signal) == 16, signal_offset);
QVDJNL_LAYOUT_CHECK(offsetof(qvdjnl_event, value_type) == 20, value_type_offset);
QVDJNL_LAYOUT_CHECK(offsetof(qvdjnl_event, value_int) == 24, value_int_offset);
QVDJNL_LAYOUT_CHECK(offsetof(qvdjnl_event, value_double) == 32, value_double_offset);
QVDJNL_LAYOUT_CHECK(offsetof(qvdjnl_event, value_duration_ns) == 40, value_duration_ns_offset);
QVDJNL_LAYOUT_CHECK(offsetof(qvdjnl_event, value_valid) == 48, value_valid_offset);
QVDJNL_LAYOUT_CHECK(offsetof(qvdjnl_event, value_bool) == 49, value_bool_offset);
QVDJNL_LAYOUT_CHECK(offsetof(qvdjnl_event, reserved) == 50, reserved_offset);
QVDJNL_LAYOUT_CHECK(sizeof(qvdjnl_device_info) == 12, device_info_size);
#undef QVDJNL_LAYOUT_CHECK

/* Entries of a log's device table. */
#define QVDJNL_MAX_DEVICES 1024

/* Every int-returning call returns QVDJNL_OK (0) or a status code > 0.
   Later versions may add codes above the last one listed: a caller treats
   a code it does not know as a failure of the call, shows
   qvdjnl_status_text(code) (which names every code of the library it runs
   with) and goes on as for QVDJNL_INTERNAL_ERROR. Codes keep their
   numbers across versions. */
#define QVDJNL_OK 0
#define QVDJNL_OPEN_FAILED 1        /* the OS refused to open or create the path (missing, no access, a folder) */
#define QVDJNL_NOT_REGULAR_FILE 2   /* a FIFO, device or other non-regular file */
#define QVDJNL_LOCKED 3             /* another writer (or a reader, for a create) has the file open */
#define QVDJNL_TOO_SMALL 4          /* shorter than a header, or than the layout its sound header states (cut short) */
#define QVDJNL_BAD_MAGIC 5          /* not a log file, or mangled by a text transfer */
#define QVDJNL_UNKNOWN_VERSION 6    /* a format version this build cannot read */
#define QVDJNL_BAD_HEADER 7         /* header checksum or a header field out of range */
#define QVDJNL_BAD_FEATURE_TABLE 8  /* feature table checksum or contents out of range */
#define QVDJNL_DAMAGED 9            /* a row or value failed its checksum (or a clean log is cut short) */
#define QVDJNL_IO_ERROR 10          /* a read, write, grow, map or sync failed */
#define QVDJNL_OUT_OF_RANGE 11      /* an index outside the log */
#define QVDJNL_NOT_SET 12           /* a file-wide value holds the invalid time or duration */
#define QVDJNL_INVALID_ARGUMENT 13  /* a null pointer or a bad size */
#define QVDJNL_NO_MEMORY 14         /* memory ran out inside the call */
#define QVDJNL_INTERNAL_ERROR 15    /* an unexpected failure inside the library */
#define QVDJNL_NOT_A_LOG 16         /* a sound column archive of another content type than the log's */

/* A short English phrase for the status; never NULL ("unknown status" for
   a code not listed above). A static string. */
QVDJNL_API const char* qvdjnl_status_text(int status);
/* The operating system's error number behind the last call on the calling
   thread, when that call failed because the OS refused
   (QVDJNL_OPEN_FAILED, QVDJNL_IO_ERROR): errno on POSIX (ENOENT, EACCES,
   EMFILE, ENOSPC ...), the system error code of GetLastError on Windows
   (ERROR_FILE_NOT_FOUND, ERROR_DISK_FULL ...). 0 when the last call did
   not fail because of the OS, or the OS gave no number. Every call that
   takes a path or a handle sets it; qvdjnl_status_text, qvdjnl_version and
   this call leave it as it is, so it can be asked after the phrase. */
QVDJNL_API int qvdjnl_last_os_error(void);
/* The library's version, "major.minor.patch"; a static string. It equals
   QVDJNL_VERSION_STRING when the program runs with the library of the
   headers it was compiled with. */
QVDJNL_API const char* qvdjnl_version(void);

/* Creates a log at path (an existing log there loses its rows), the one
   writer of it. On failure *writer is NULL and the status says why (e.g.
   QVDJNL_LOCKED while another writer or a reader has the path open). */
QVDJNL_API int qvdjnl_writer_create(const char* path, qvdjnl_writer** writer);
/* Appends events[0 .. count-1] in order as the next rows, committed as one
   batch (a reader, or a reopen after a kill inside the call, sees none of
   them or all of them), and sets *stored to how many were stored. When not
   all were (a full disk), the events before the failure are committed
   together and the status says why. Each stored event is in the file
   (kill-safe) on return. */
QVDJNL_API int qvdjnl_writer_add_events(qvdjnl_writer* w, const qvdjnl_event* events, size_t count, size_t* stored);
QVDJNL_API int qvdjnl_writer_set_start_time(qvdjnl_writer* w, int64_t unix_ns);   /* UTC, ns since 1970 */
QVDJNL_API int qvdjnl_writer_set_duration(qvdjnl_writer* w, int64_t ns);         /* -1 = not set */
QVDJNL_API int qvdjnl_writer_set_sample_rate(qvdjnl_writer* w, double hz);       /* any value, NaN included */
/* Writes entries 0 .. count-1 of the device table; later entries keep what
   the file holds. count > QVDJNL_MAX_DEVICES is QVDJNL_INVALID_ARGUMENT. */
QVDJNL_API int qvdjnl_writer_set_devices(qvdjnl_writer* w, const qvdjnl_device_info* devices, size_t count);
/* QVDJNL_OK once everything added and set so far is on stable storage. */
QVDJNL_API int qvdjnl_writer_flush(qvdjnl_writer* w);
/* Completes the file and frees the handle; NULL is fine (QVDJNL_OK). The
   handle is freed whatever the result: QVDJNL_IO_ERROR when the file could
   not be completed (a full disk: it then reads as a log whose writer did
   not close it, with every event stored before). */
QVDJNL_API int qvdjnl_writer_close(qvdjnl_writer* w);

/* Opens a log for reading, also while its writer is still adding. On
   failure *reader is NULL and the status says why (e.g. QVDJNL_OPEN_FAILED
   for a missing file or a folder). A log that opens but is known damaged
   (a cleanly closed log cut short, a file-wide value or device table entry
   with a damaged copy) opens: qvdjnl_reader_status tells, and
   qvdjnl_reader_damage says what. */
QVDJNL_API int qvdjnl_reader_open(const char* path, qvdjnl_reader** reader);
QVDJNL_API int64_t qvdjnl_reader_count(qvdjnl_reader* r);   /* events now; follows a live writer; -1 for NULL */
/* Fills out[0..] from event `first` on, at most `count`, stopping at the log's end
   (QVDJNL_OK) or before a damaged row (QVDJNL_DAMAGED: that row is first + *read);
   first < 0 or first > qvdjnl_reader_count(r) gives QVDJNL_OUT_OF_RANGE.
   A log cut short holds fewer rows than it should: reading to its end is
   QVDJNL_OK, and qvdjnl_reader_status says QVDJNL_DAMAGED (ask it after a
   read to the end). Rows committed by a live writer during the call are
   read too, up to count. */
QVDJNL_API int qvdjnl_reader_read_events(qvdjnl_reader* r, int64_t first, size_t count, qvdjnl_event* out, size_t* read);
/* Where a read that leaves damaged rows out goes on: *next is the first
   event at or after `first` whose row passes its check, or
   qvdjnl_reader_count when none does. Its time goes with the rows the file
   really holds: the holes of a sparse file are passed unread. */
QVDJNL_API int qvdjnl_reader_next_readable(qvdjnl_reader* r, int64_t first, int64_t* next);
/* QVDJNL_NOT_SET when the log holds the invalid start time (never set). */
QVDJNL_API int qvdjnl_reader_start_time(qvdjnl_reader* r, int64_t* unix_ns);
/* QVDJNL_NOT_SET when the log holds the duration -1 (never set). */
QVDJNL_API int qvdjnl_reader_duration(qvdjnl_reader* r, int64_t* ns);
QVDJNL_API int qvdjnl_reader_sample_rate(qvdjnl_reader* r, double* hz);
/* The valid entries that lead the device table, up to the first invalid
   one: *count is their number (at most QVDJNL_MAX_DEVICES), of which the
   first min(capacity, *count) are written to out. */
QVDJNL_API int qvdjnl_reader_devices(qvdjnl_reader* r, qvdjnl_device_info* out, size_t capacity, size_t* count);
/* The state of the log as this reader knows it now: QVDJNL_OK while it is
   sound so far; QVDJNL_DAMAGED once the open found a damaged head, or a
   read met a damaged row or found the file cut short (it stays so);
   QVDJNL_IO_ERROR once the OS failed a read or a mapping of the file. */
QVDJNL_API int qvdjnl_reader_status(qvdjnl_reader* r);
/* The damage the open found in the log's head (a file-wide value or device
   table entry with a damaged copy, a cleanly closed log cut short ...) in
   the words of the "summary" line of qvdjnl_verify; the empty text for a
   sound head. Copies at most capacity - 1 bytes and a NUL into text
   (nothing when capacity is 0); *length is the whole text's length. */
QVDJNL_API int qvdjnl_reader_damage(qvdjnl_reader* r, char* text, size_t capacity, size_t* length);
/* A cleanly closed log cut short: the count it was closed with (the rows
   that remain are qvdjnl_reader_count); QVDJNL_NOT_SET for another log. */
QVDJNL_API int qvdjnl_reader_closed_with(qvdjnl_reader* r, int64_t* rows);
/* The full check of the log at path, one finding a line as `djnl verify`
   prints them (the last line "result sound" or "result damaged"): QVDJNL_OK
   for a sound log, QVDJNL_DAMAGED for a damaged one, otherwise why it could
   not be checked (the text is then empty). The text goes out as for
   qvdjnl_reader_damage. The file is only read. */
QVDJNL_API int qvdjnl_verify(const char* path, char* text, size_t capacity, size_t* length);
/* Frees the handle; NULL is fine (QVDJNL_OK). */
QVDJNL_API int qvdjnl_reader_close(qvdjnl_reader* r);

#ifdef __cplusplus
}
#endif

#endif /* QVDJNL_C_H */
