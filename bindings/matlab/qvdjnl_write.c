/* qvdjnl_write(path, ev)
   qvdjnl_write(path, ev, info)

   Creates the device event log at path (a log or other regular file there
   is replaced, unless a writer or reader has it open: qvdjnl:locked) from
   ev, a scalar struct of the columns qvdjnl_read returns, each a vector
   of the same length N. A column left out takes the value of an event
   with nothing set (-1 ids, times and value type; no value). Every value
   is converted exactly to its column's type or refused, naming the field
   and the element, before the file is touched.

   info (optional) gives the file-wide values, as qvdjnl_info returns
   them: start_time_ns, duration_ns (int64-exact scalars, empty when not
   set), sample_rate (a double) and devices (K x 3, int32-exact, K <= 1024).
   Its other fields (events, start_time, status, status_text, damage,
   damaged_row) describe a log that was read and are ignored, except that a
   start_time given must be the text of start_time_ns. */
#include "qvdjnl_mex.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* The fields of ev, each given (a vector of n) or not. */
typedef struct {
    int given[QVDJNL_MEX_COLUMNS];
    qvdjnl_mex_numbers columns[QVDJNL_MEX_COLUMNS];
    size_t n;
} Columns;

/* The file-wide values of info, each given or not (empty). */
typedef struct {
    int have_start, have_duration, have_rate;
    int64_t start_ns, duration_ns;
    double rate;
    qvdjnl_device_info devices[QVDJNL_MAX_DEVICES];
    size_t device_count;
} FileWide;

static void BadArgument(const char* format, ...) {
    va_list args;
    va_start(args, format);
    qvdjnl_mex_verror(QVDJNL_MEX_BAD_ARGUMENT, format, args);
    va_end(args);
}

static const char* KindName(qvdjnl_mex_kind kind) {
    switch (kind) {
        case QVDJNL_MEX_INT64: return "an int64";
        case QVDJNL_MEX_INT32: return "an int32";
        case QVDJNL_MEX_DOUBLE: return "a double";
        default: return "a logical (0 or 1)";
    }
}

/* Elements [first, first + n) of a column into the events of the chunk. */
static void Gather(const qvdjnl_mex_numbers* numbers, size_t first, size_t n, const qvdjnl_mex_column* column,
                   qvdjnl_event* chunk) {
    char* to = (char*)chunk + column->offset;
    size_t i;
    if (numbers->id != qvdjnl_mex_class_of(column->kind)) {
        /* Checked before: every element converts. */
        for (i = 0; i < n; ++i) qvdjnl_mex_convert(numbers, first + i, column->kind, to + i * sizeof(qvdjnl_event));
        return;
    }
    switch (column->kind) {
        case QVDJNL_MEX_INT64:
        case QVDJNL_MEX_DOUBLE: {
            const char* from = (const char*)numbers->data + first * 8;
            for (i = 0; i < n; ++i) memcpy(to + i * sizeof(qvdjnl_event), from + i * 8, 8);
            break;
        }
        case QVDJNL_MEX_INT32: {
            const char* from = (const char*)numbers->data + first * 4;
            for (i = 0; i < n; ++i) memcpy(to + i * sizeof(qvdjnl_event), from + i * 4, 4);
            break;
        }
        default: {
            const mxLogical* from = (const mxLogical*)numbers->data + first;
            for (i = 0; i < n; ++i) to[i * sizeof(qvdjnl_event)] = from[i] ? 1 : 0;
            break;
        }
    }
}

/* value as the elements of one column, each checked exactly: refuses the
   first that does not convert, naming the field and the element. */
static qvdjnl_mex_numbers CheckColumn(const char* field, const mxArray* value, qvdjnl_mex_kind kind) {
    size_t i, n = mxGetNumberOfElements(value);
    qvdjnl_mex_numbers numbers;
    union {
        int64_t ll;
        double d;
        int32_t n;
        uint8_t b;
    } scratch;
    if (!qvdjnl_mex_is_number_array(value)) {
        BadArgument("field '%s' is a real numeric or logical array, not %s%s", field, mxGetClassName(value),
                    mxIsComplex(value) ? " (complex)" : mxIsSparse(value) ? " (sparse)" : "");
    }
    numbers = qvdjnl_mex_numbers_of(value);
    /* The column's own class holds every element as it is. */
    for (i = 0; i < n && numbers.id != qvdjnl_mex_class_of(kind); ++i) {
        if (!qvdjnl_mex_convert(&numbers, i, kind, &scratch)) {
            char element[32], text[64];
            snprintf(element, sizeof element, "%llu", (unsigned long long)i + 1);
            qvdjnl_mex_element_text(&numbers, i, text, sizeof text);
            qvdjnl_mex_error(QVDJNL_MEX_BAD_ARGUMENT, "field '%s', element %s: %s is not exactly %s",
                             field, element, text, KindName(kind));
        }
    }
    return numbers;
}

static int IsVector(const mxArray* value) {
    return mxGetNumberOfDimensions(value) == 2 && (mxGetM(value) <= 1 || mxGetN(value) <= 1);
}

static Columns TakeColumns(const mxArray* ev) {
    Columns c;
    int f, nFields;
    int bHaveLength = 0;
    memset(&c, 0, sizeof c);
    if (!mxIsStruct(ev) || mxGetNumberOfElements(ev) != 1) {
        BadArgument("ev is a scalar struct of event columns (as qvdjnl_read returns)");
    }
    nFields = mxGetNumberOfFields(ev);
    for (f = 0; f < nFields; ++f) {
        const char* name = mxGetFieldNameByNumber(ev, f);
        const mxArray* value = mxGetFieldByNumber(ev, 0, f);
        size_t i;
        for (i = 0; i < QVDJNL_MEX_COLUMNS && strcmp(name, qvdjnl_mex_columns[i].name) != 0; ++i) {}
        if (i == QVDJNL_MEX_COLUMNS) {
            char known[256] = "";
            for (i = 0; i < QVDJNL_MEX_COLUMNS; ++i) {
                if (i > 0) strncat(known, ", ", sizeof known - strlen(known) - 1);
                strncat(known, qvdjnl_mex_columns[i].name, sizeof known - strlen(known) - 1);
            }
            BadArgument("ev has the field '%s', which is no event column (%s)", name, known);
        }
        if (value == NULL || !IsVector(value)) BadArgument("field '%s' is a vector", name);
        c.columns[i] = CheckColumn(name, value, qvdjnl_mex_columns[i].kind);
        c.given[i] = 1;
        if (!bHaveLength) {
            c.n = mxGetNumberOfElements(value);
            bHaveLength = 1;
        } else if (mxGetNumberOfElements(value) != c.n) {
            char counts[64];
            snprintf(counts, sizeof counts, "%llu, not %llu", (unsigned long long)mxGetNumberOfElements(value),
                     (unsigned long long)c.n);
            BadArgument("field '%s' has %s elements, as the fields before it", name, counts);
        }
    }
    return c;
}

/* A scalar of kind into out (1), or empty (0). */
static int OptionalScalar(const mxArray* info, const char* field, qvdjnl_mex_kind kind, void* out) {
    const mxArray* value = mxGetField(info, 0, field);
    qvdjnl_mex_numbers numbers;
    if (value == NULL || mxIsEmpty(value)) return 0;
    if (mxGetNumberOfElements(value) != 1) BadArgument("info.%s is a scalar, or empty when not set", field);
    numbers = CheckColumn(field, value, kind);
    qvdjnl_mex_convert(&numbers, 0, kind, out);
    return 1;
}

static FileWide TakeFileWide(const mxArray* info) {
    static const char* const aszKnown[] = {"start_time_ns", "duration_ns", "sample_rate", "devices", "events",
                                           "start_time", "status", "status_text", "damage", "damaged_row"};
    FileWide w;
    const mxArray* devices;
    const mxArray* start_text;
    int f;
    memset(&w, 0, sizeof w);
    if (!mxIsStruct(info) || mxGetNumberOfElements(info) != 1) {
        BadArgument("info is a scalar struct (as qvdjnl_info returns)");
    }
    for (f = 0; f < mxGetNumberOfFields(info); ++f) {
        const char* name = mxGetFieldNameByNumber(info, f);
        size_t i;
        for (i = 0; i < sizeof aszKnown / sizeof aszKnown[0] && strcmp(name, aszKnown[i]) != 0; ++i) {}
        if (i == sizeof aszKnown / sizeof aszKnown[0]) {
            BadArgument("info has the field '%s'; the values written are start_time_ns, duration_ns, "
                        "sample_rate and devices", name);
        }
    }
    w.have_start = OptionalScalar(info, "start_time_ns", QVDJNL_MEX_INT64, &w.start_ns);
    w.have_duration = OptionalScalar(info, "duration_ns", QVDJNL_MEX_INT64, &w.duration_ns);
    w.have_rate = OptionalScalar(info, "sample_rate", QVDJNL_MEX_DOUBLE, &w.rate);

    /* start_time is derived from start_time_ns: one fact, one field to set. */
    start_text = mxGetField(info, 0, "start_time");
    if (start_text != NULL && !mxIsEmpty(start_text)) {
        char iso[QVDJNL_MEX_ISO_SIZE] = "";
        char* given = mxIsChar(start_text) ? mxArrayToString(start_text) : NULL;
        if (w.have_start) qvdjnl_mex_iso_utc(w.start_ns, iso);
        if (given == NULL || strcmp(given, iso) != 0) {
            BadArgument("info.start_time is the text of info.start_time_ns (%s); set start_time_ns",
                        w.have_start ? iso : "not set");
        }
        mxFree(given);
    }

    devices = mxGetField(info, 0, "devices");
    if (devices != NULL) {
        qvdjnl_mex_numbers numbers;
        size_t k, i, j;
        if (!mxIsEmpty(devices) && (mxGetNumberOfDimensions(devices) != 2 || mxGetN(devices) != 3)) {
            BadArgument("info.devices is a K x 3 array (value1, value2, value3 a row)");
        }
        k = mxIsEmpty(devices) ? 0 : mxGetM(devices);
        if (k > QVDJNL_MAX_DEVICES) BadArgument("info.devices has more than 1024 rows");
        numbers = CheckColumn("devices", devices, QVDJNL_MEX_INT32);
        for (i = 0; i < k; ++i) {
            qvdjnl_device_info* d = &w.devices[i];
            int32_t* row[3];
            row[0] = &d->value1;
            row[1] = &d->value2;
            row[2] = &d->value3;
            for (j = 0; j < 3; ++j) qvdjnl_mex_convert(&numbers, j * k + i, QVDJNL_MEX_INT32, row[j]);
            /* A reader gives the table up to its first entry that is not
               valid (QVDjnlDeviceInfo::IsValid): such a row would be lost
               with every row after it. */
            if (d->value1 == -1 || (d->value2 != -1) == (d->value3 != -1)) {
                char text[96];
                snprintf(text, sizeof text, "row %llu (%ld, %ld, %ld)", (unsigned long long)i + 1, (long)d->value1,
                         (long)d->value2, (long)d->value3);
                BadArgument("info.devices %s is no device entry: value1 is set and exactly one of value2 and "
                            "value3 (-1 = not set)", text);
            }
        }
        w.device_count = k;
    }
    return w;
}

/* Closes the writer, then raises the error of status. */
static void FailClosed(qvdjnl_writer* w, const char* path, int status) {
    const int os_error = qvdjnl_last_os_error();
    qvdjnl_writer_close(w);
    qvdjnl_mex_fail(path, status, os_error);
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    static FileWide wide;  /* the device table: kept off the stack */
    char* path;
    Columns c;
    qvdjnl_writer* w = NULL;
    qvdjnl_event* chunk;
    size_t done = 0, i, col;
    int status;

    (void)plhs;
    qvdjnl_mex_begin();
    if ((nrhs != 2 && nrhs != 3) || nlhs > 0) {
        qvdjnl_mex_error(QVDJNL_MEX_BAD_ARGUMENT, "use qvdjnl_write(path, ev) or qvdjnl_write(path, ev, info)");
    }
    path = qvdjnl_mex_path(prhs[0]);
    c = TakeColumns(prhs[1]);
    memset(&wide, 0, sizeof wide);
    if (nrhs == 3) wide = TakeFileWide(prhs[2]);
    chunk = (qvdjnl_event*)qvdjnl_mex_scratch(QVDJNL_MEX_CHUNK * sizeof *chunk);
    if (chunk == NULL) qvdjnl_mex_error(QVDJNL_MEX_NO_MEMORY, "no memory for the events");

    /* Everything was checked: from here on to the close, no mx call. */
    status = qvdjnl_writer_create(path, &w);
    if (status != QVDJNL_OK) qvdjnl_mex_fail(path, status, qvdjnl_last_os_error());
    if (wide.have_start) {
        status = qvdjnl_writer_set_start_time(w, wide.start_ns);
        if (status != QVDJNL_OK) FailClosed(w, path, status);
    }
    if (wide.have_duration) {
        status = qvdjnl_writer_set_duration(w, wide.duration_ns);
        if (status != QVDJNL_OK) FailClosed(w, path, status);
    }
    if (wide.have_rate) {
        status = qvdjnl_writer_set_sample_rate(w, wide.rate);
        if (status != QVDJNL_OK) FailClosed(w, path, status);
    }
    if (wide.device_count > 0) {
        status = qvdjnl_writer_set_devices(w, wide.devices, wide.device_count);
        if (status != QVDJNL_OK) FailClosed(w, path, status);
    }
    while (done < c.n) {
        const size_t n = c.n - done < QVDJNL_MEX_CHUNK ? c.n - done : QVDJNL_MEX_CHUNK;
        size_t stored = 0;
        for (i = 0; i < n; ++i) chunk[i] = qvdjnl_mex_default_event;
        for (col = 0; col < QVDJNL_MEX_COLUMNS; ++col) {
            if (c.given[col]) Gather(&c.columns[col], done, n, &qvdjnl_mex_columns[col], chunk);
        }
        status = qvdjnl_writer_add_events(w, chunk, n, &stored);
        done += stored;
        if (status == QVDJNL_OK && stored < n) status = QVDJNL_INTERNAL_ERROR;
        if (status != QVDJNL_OK) {
            const int os_error = qvdjnl_last_os_error();
            char what[64];
            qvdjnl_writer_close(w);
            snprintf(what, sizeof what, "%llu of %llu events stored", (unsigned long long)done, (unsigned long long)c.n);
            qvdjnl_mex_fail_with(path, status, os_error, what);
        }
    }
    status = qvdjnl_writer_close(w);
    if (status != QVDJNL_OK) qvdjnl_mex_fail(path, status, qvdjnl_last_os_error());
    qvdjnl_mex_scratch_free();
    mxFree(path);
}
