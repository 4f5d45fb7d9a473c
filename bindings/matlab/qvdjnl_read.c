/* ev = qvdjnl_read(path)
   ev = qvdjnl_read(path, first, count)

   The events of a device event log as a scalar struct of N x 1 columns
   (time_ns, device, command, signal, value_type, value_int, value_double,
   value_duration_ns, value_valid, value_bool). first is 1-based; count is
   at most how many (fewer at the log's end; Inf for all from first on).

   A damaged row ends the read with a qvdjnl:damaged error naming it, as
   does reading to the end of a log that lost rows (a cleanly closed log
   cut short): no damaged row is ever returned. A log whose head lost one
   copy of a file-wide value (its rows sound) is read with a qvdjnl:damaged
   warning. */
#include "qvdjnl_mex.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* A 1-based index or a count: a real whole-number scalar >= low; Inf is
   taken (as INT64_MAX) where infinite is set. */
static int64_t Whole(const mxArray* value, const char* name, int64_t low, int infinite) {
    qvdjnl_mex_numbers numbers;
    int64_t n;
    if (!qvdjnl_mex_is_number_array(value) || mxGetNumberOfElements(value) != 1) {
        qvdjnl_mex_error(QVDJNL_MEX_BAD_ARGUMENT, "%s is a real numeric scalar", name);
    }
    if (infinite && mxIsDouble(value) && mxGetScalar(value) == INFINITY) return INT64_MAX;
    numbers = qvdjnl_mex_numbers_of(value);
    if (!qvdjnl_mex_convert(&numbers, 0, QVDJNL_MEX_INT64, &n) || n < low) {
        qvdjnl_mex_error(QVDJNL_MEX_BAD_ARGUMENT, "%s is a whole number of at least %lld%s", name,
                         (long long)low, infinite ? " (or Inf)" : "");
    }
    return n;
}

/* Closes the reader, then raises the error. */
static void FailClosed(const char* id, const char* path, const char* format, ...) {
    char text[768];
    va_list args;
    qvdjnl_mex_close_reader();
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    qvdjnl_mex_error(id, "'%s': %s", path, text);
}

/* Events [0, n) of a chunk into rows [row, row + n) of the column. */
static void Spread(const qvdjnl_event* events, size_t n, const qvdjnl_mex_column* column, void* data, size_t row) {
    const char* from = (const char*)events + column->offset;
    size_t i;
    switch (column->kind) {
        case QVDJNL_MEX_INT64:
        case QVDJNL_MEX_DOUBLE: {
            char* to = (char*)data + row * 8;
            for (i = 0; i < n; ++i) memcpy(to + i * 8, from + i * sizeof(qvdjnl_event), 8);
            break;
        }
        case QVDJNL_MEX_INT32: {
            char* to = (char*)data + row * 4;
            for (i = 0; i < n; ++i) memcpy(to + i * 4, from + i * sizeof(qvdjnl_event), 4);
            break;
        }
        default: {
            mxLogical* to = (mxLogical*)data + row;
            for (i = 0; i < n; ++i) to[i] = from[i * sizeof(qvdjnl_event)] != 0;
            break;
        }
    }
}

/* The struct of the ten columns, each an N x 1 array over its data. */
static mxArray* Struct(void* const data[], size_t n) {
    const char* names[QVDJNL_MEX_COLUMNS];
    mxArray* out;
    size_t i;
    for (i = 0; i < QVDJNL_MEX_COLUMNS; ++i) names[i] = qvdjnl_mex_columns[i].name;
    out = mxCreateStructMatrix(1, 1, QVDJNL_MEX_COLUMNS, names);
    for (i = 0; i < QVDJNL_MEX_COLUMNS; ++i) {
        const mxClassID id = qvdjnl_mex_class_of(qvdjnl_mex_columns[i].kind);
        mxArray* column;
        if (n == 0) {
            column = id == mxLOGICAL_CLASS ? mxCreateLogicalMatrix(0, 1) : mxCreateNumericMatrix(0, 1, id, mxREAL);
        } else {
            /* The array takes over the mxMalloc'd data. */
            column = id == mxLOGICAL_CLASS ? mxCreateLogicalMatrix(0, 0) : mxCreateNumericMatrix(0, 0, id, mxREAL);
            mxSetData(column, data[i]);
            mxSetM(column, n);
            mxSetN(column, 1);
        }
        mxSetFieldByNumber(out, 0, (int)i, column);
    }
    return out;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    /* Events a read call fills: they stay in the cache while spread. */
    static const size_t nChunk = 4096;
    char damage[512] = "";
    char* path;
    qvdjnl_reader* r = NULL;
    qvdjnl_event* chunk;
    void* data[QVDJNL_MEX_COLUMNS] = {NULL};
    int64_t first = 0, wanted = INT64_MAX, count, rows_closed_with;
    size_t capacity = 0, have = 0, length = 0, i;
    int status, cut, damaged_head;

    qvdjnl_mex_begin();
    if ((nrhs != 1 && nrhs != 3) || nlhs > 1) {
        qvdjnl_mex_error(QVDJNL_MEX_BAD_ARGUMENT, "use ev = qvdjnl_read(path) or ev = qvdjnl_read(path, first, count)");
    }
    path = qvdjnl_mex_path(prhs[0]);
    if (nrhs == 3) {
        first = Whole(prhs[1], "first", 1, 0) - 1;
        wanted = Whole(prhs[2], "count", 0, 1);
    }
    chunk = (qvdjnl_event*)qvdjnl_mex_scratch(nChunk * sizeof *chunk);
    if (chunk == NULL) qvdjnl_mex_error(QVDJNL_MEX_NO_MEMORY, "no memory for the events");

    status = qvdjnl_reader_open(path, &r);
    if (status != QVDJNL_OK) qvdjnl_mex_fail(path, status, qvdjnl_last_os_error());
    /* The columns grow by mx allocations while the reader is open. */
    qvdjnl_mex_hold_reader(r);
    count = qvdjnl_reader_count(r);
    if (count < 0) {
        status = qvdjnl_reader_status(r);
        qvdjnl_mex_close_reader();
        qvdjnl_mex_fail(path, status == QVDJNL_OK ? QVDJNL_INTERNAL_ERROR : status, 0);
    }
    if (first > count) {
        FailClosed(QVDJNL_MEX_BAD_ARGUMENT, path, "first is %lld, but the log holds %lld events", (long long)first + 1,
                   (long long)count);
    }
    if (wanted > count - first) wanted = count - first;
    cut = qvdjnl_reader_closed_with(r, &rows_closed_with) == QVDJNL_OK;
    damaged_head = !cut && qvdjnl_reader_status(r) == QVDJNL_DAMAGED;
    if (cut || damaged_head) qvdjnl_reader_damage(r, damage, sizeof damage, &length);

    /* The columns grow with the rows read, so that memory goes with what
       the file really holds, whatever count it claims. */
    while (have < (size_t)wanted) {
        const size_t ask = (size_t)wanted - have < nChunk ? (size_t)wanted - have : nChunk;
        size_t read = 0;
        status = qvdjnl_reader_read_events(r, first + (int64_t)have, ask, chunk, &read);
        if (have + read > capacity) {
            size_t grown = capacity == 0 ? QVDJNL_MEX_CHUNK : 2 * capacity;
            if (grown > (size_t)wanted) grown = (size_t)wanted;
            if (grown > SIZE_MAX / 8) {
                FailClosed(QVDJNL_MEX_NO_MEMORY, path, "no memory for %lld events", (long long)grown);
            }
            for (i = 0; i < QVDJNL_MEX_COLUMNS; ++i) {
                data[i] = mxRealloc(data[i], grown * qvdjnl_mex_width_of(qvdjnl_mex_columns[i].kind));
            }
            capacity = grown;
        }
        for (i = 0; i < QVDJNL_MEX_COLUMNS && read > 0; ++i) Spread(chunk, read, &qvdjnl_mex_columns[i], data[i], have);
        have += read;
        if (status == QVDJNL_DAMAGED) {
            FailClosed(QVDJNL_MEX_DAMAGED, path, "damaged: row %lld (index %lld) fails its check",
                       (long long)(first + (int64_t)have) + 1, (long long)(first + (int64_t)have));
        }
        if (status != QVDJNL_OK) {
            const int os_error = qvdjnl_last_os_error();
            qvdjnl_mex_close_reader();
            qvdjnl_mex_fail(path, status, os_error);
        }
        if (read < ask) {
            /* The log ends early without damage met: cut short by another process. */
            FailClosed(QVDJNL_MEX_DAMAGED, path, "damaged: cut short while read: row %lld (index %lld) can no longer be read",
                       (long long)(first + (int64_t)have) + 1, (long long)(first + (int64_t)have));
        }
    }
    if (cut && first + wanted == count) {
        /* Read to the end of a log that lost its last rows. */
        FailClosed(QVDJNL_MEX_DAMAGED, path, "damaged: row %lld (index %lld) and after are lost: %s",
                   (long long)count + 1, (long long)count, damage);
    }
    qvdjnl_mex_close_reader();
    qvdjnl_mex_scratch_free();

    if (have > 0 && have < capacity) {
        /* The last doubling's spare rows go back. */
        for (i = 0; i < QVDJNL_MEX_COLUMNS; ++i) data[i] = mxRealloc(data[i], have * qvdjnl_mex_width_of(qvdjnl_mex_columns[i].kind));
    }
    plhs[0] = Struct(data, have);
    if (damaged_head) {
        mexWarnMsgIdAndTxt(QVDJNL_MEX_DAMAGED, "'%s': damaged: %s (the events read are sound)", path, damage);
    }
    mxFree(path);
}
