/* What the three MEX functions (qvdjnl_read, qvdjnl_info, qvdjnl_write)
   share: the event columns, the error identifiers, the ISO 8601 text of a
   start time and the release of what an aborted call left behind.

   Portable C99 over the C interface (qvdjnl_c.h) and the C MEX API
   (mex.h), as MATLAB's `mex` and Octave's `mkoctfile --mex` build it.

   A MEX function leaves through mexErrMsgIdAndTxt, and MATLAB ends it the
   same way when an mx allocation fails: nothing after the failing call
   runs. So a log handle is closed before every error raised, and one open
   across an mx allocation and memory taken with malloc are kept where the
   next call (or the unloading of the function) releases them. */
#ifndef QVDJNL_MEX_H
#define QVDJNL_MEX_H

#include <mex.h>
#include <qvdjnl_c.h>

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

/* The class a column has in MATLAB. */
typedef enum qvdjnl_mex_kind {
    QVDJNL_MEX_INT64,
    QVDJNL_MEX_INT32,
    QVDJNL_MEX_DOUBLE,
    QVDJNL_MEX_LOGICAL
} qvdjnl_mex_kind;

/* One field of qvdjnl_event as one N x 1 column of the events struct. */
typedef struct qvdjnl_mex_column {
    const char* name;        /* the struct field's name, the C field's name */
    qvdjnl_mex_kind kind;
    size_t offset;           /* of the field in qvdjnl_event */
} qvdjnl_mex_column;

#define QVDJNL_MEX_COLUMNS 10
extern const qvdjnl_mex_column qvdjnl_mex_columns[QVDJNL_MEX_COLUMNS];
/* The MATLAB class of a column of kind, and the bytes of one element. */
mxClassID qvdjnl_mex_class_of(qvdjnl_mex_kind kind);
size_t qvdjnl_mex_width_of(qvdjnl_mex_kind kind);
/* The event a field left out of qvdjnl_write's struct takes its value from:
   -1 for the ids, the times and the value's type, no value. */
extern const qvdjnl_event qvdjnl_mex_default_event;

/* Events a call moves through the C interface at a time. */
#define QVDJNL_MEX_CHUNK ((size_t)1 << 16)

/* Whether value is an array whose elements qvdjnl_mex_convert can take:
   real, not sparse, numeric or logical. */
int qvdjnl_mex_is_number_array(const mxArray* value);
/* Such an array's class and data, looked up once for all its elements. */
typedef struct qvdjnl_mex_numbers {
    mxClassID id;
    const void* data;
} qvdjnl_mex_numbers;
qvdjnl_mex_numbers qvdjnl_mex_numbers_of(const mxArray* value);
/* Element i as the C type of kind (int64_t, int32_t, double, or uint8_t 0
   or 1), exactly: 1 when done, 0 when the element has no exact value of
   that kind (a fraction, NaN, out of range, a logical column given 2). */
int qvdjnl_mex_convert(const qvdjnl_mex_numbers* numbers, size_t i, qvdjnl_mex_kind kind, void* out);
/* The element's value as text, for an error message naming it. */
void qvdjnl_mex_element_text(const qvdjnl_mex_numbers* numbers, size_t i, char* text, size_t size);

/* The error identifiers, "qvdjnl:<mnemonic>". */
#define QVDJNL_MEX_NOT_FOUND "qvdjnl:notFound"
#define QVDJNL_MEX_NO_ACCESS "qvdjnl:noAccess"
#define QVDJNL_MEX_NOT_A_LOG "qvdjnl:notALog"
#define QVDJNL_MEX_DAMAGED "qvdjnl:damaged"
#define QVDJNL_MEX_LOCKED "qvdjnl:locked"
#define QVDJNL_MEX_BAD_ARGUMENT "qvdjnl:badArgument"
#define QVDJNL_MEX_UNKNOWN_VERSION "qvdjnl:unknownVersion"
#define QVDJNL_MEX_IO_ERROR "qvdjnl:ioError"
#define QVDJNL_MEX_NO_MEMORY "qvdjnl:noMemory"
#define QVDJNL_MEX_INTERNAL "qvdjnl:internal"

/* The identifier for a failed call of the C interface on path: the
   status, and for QVDJNL_OPEN_FAILED the OS's error number, tell. */
const char* qvdjnl_mex_identifier(int status, int os_error, const char* path);

/* Raises the error of a failed call of the C interface on path:
   "'<path>': <what> (<the OS's words>)". Does not return. */
void qvdjnl_mex_fail(const char* path, int status, int os_error);
/* The same with a detail after the reason: "...: <detail>". */
void qvdjnl_mex_fail_with(const char* path, int status, int os_error, const char* detail);

/* Raises id with the text; printf-style. Does not return. (MATLAB and
   Octave put the function's name before it.) */
void qvdjnl_mex_error(const char* id, const char* format, ...);
void qvdjnl_mex_verror(const char* id, const char* format, va_list args);

/* The path argument as UTF-8 (mxFree it), or a qvdjnl:badArgument error. */
char* qvdjnl_mex_path(const mxArray* value);

/* "2026-12-23T03:05:00Z" for nanoseconds since 1970 (UTC), the fraction of
   a second in 3, 6 or 9 digits, as few as keep it exact: the text of
   `djnl info`. Every int64_t count (years 1677 to 2262). text holds at
   least QVDJNL_MEX_ISO_SIZE bytes. */
#define QVDJNL_MEX_ISO_SIZE 40
void qvdjnl_mex_iso_utc(int64_t unix_ns, char* text);

/* A buffer of malloc'd memory that lives until the next call of the
   function, or until the function is unloaded: what an error or a failed
   mx allocation leaves behind is freed then. NULL when out of memory
   (existing contents are kept). */
void* qvdjnl_mex_scratch(size_t bytes);
/* Frees the scratch buffer now. */
void qvdjnl_mex_scratch_free(void);
/* Holds an open reader across mx calls: if one of them ends the function,
   the next call (or the unloading) closes it. Only while memory runs out
   can that happen, and the log stays open until then. */
void qvdjnl_mex_hold_reader(qvdjnl_reader* r);
/* Closes the reader held (if any) now. */
void qvdjnl_mex_close_reader(void);
/* Call first in every mexFunction: releases what an aborted call left. */
void qvdjnl_mex_begin(void);

#endif /* QVDJNL_MEX_H */
