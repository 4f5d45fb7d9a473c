/* info = qvdjnl_info(path)

   A device event log's file-wide values and health, as `djnl info` shows
   them: events, start_time_ns (int64, empty when not set), start_time
   (ISO 8601 UTC text, empty when not set), duration_ns (int64, empty when
   not set), sample_rate, devices (K x 3 int32, the valid entries that lead
   the device table; 0 x 3 when it fails its check), status (the C interface's code: 0 when sound),
   status_text (its phrase), damage (what is damaged in the words of
   `djnl verify`'s summary, empty when sound) and damaged_row (the first
   row, 1-based, that cannot be read; empty when every row reads). A
   file-wide value whose stored copy fails its check is empty, the status
   then QVDJNL_DAMAGED (9): no value is passed off as the log's.

   Every row is read to find damage, a chunk at a time: damage is a status
   here, not an error. A file that is not a readable log raises the error
   qvdjnl_read raises for it. */
#include "qvdjnl_mex.h"

#include <stdio.h>
#include <string.h>

static const char* const g_aszFields[] = {"events", "start_time_ns", "start_time", "duration_ns", "sample_rate",
                                          "devices", "status", "status_text", "damage", "damaged_row"};
#define QVDJNL_INFO_FIELDS (sizeof g_aszFields / sizeof g_aszFields[0])

/* What the open and the read of every row found. */
typedef struct {
    int64_t events;
    int start_status;   /* QVDJNL_OK, QVDJNL_NOT_SET or QVDJNL_DAMAGED for each value */
    int64_t start_ns;
    int duration_status;
    int64_t duration_ns;
    int sample_rate_status;
    double sample_rate;
    int devices_status;
    qvdjnl_device_info devices[QVDJNL_MAX_DEVICES];
    size_t device_count;
    int status;
    int64_t damaged_row;  /* 0-based; -1 when every row reads */
    char damage[512];
} LogInfo;

/* Closes the reader, then raises the error of status with the OS's number
   of the call that failed (the close would set its own). */
static void Fail(qvdjnl_reader* r, const char* path, int status) {
    const int os_error = qvdjnl_last_os_error();
    qvdjnl_reader_close(r);
    qvdjnl_mex_fail(path, status, os_error);
}

/* verify's summary line, when it gives one. */
static void VerifySummary(const char* path, char* out, size_t size) {
    static const char szLabel[] = "summary";
    char text[4096];
    size_t length = 0;
    const char* line;
    int status = qvdjnl_verify(path, text, sizeof text, &length);
    if (status != QVDJNL_OK && status != QVDJNL_DAMAGED) return;
    for (line = text; *line != '\0'; line = strchr(line, '\n') ? strchr(line, '\n') + 1 : line + strlen(line)) {
        if (strncmp(line, szLabel, sizeof szLabel - 1) == 0) {
            const char* value = line + sizeof szLabel - 1;
            size_t n;
            while (*value == ' ') ++value;
            n = strcspn(value, "\n");
            if (n >= size) n = size - 1;
            memcpy(out, value, n);
            out[n] = '\0';
            return;
        }
    }
}

/* A file-wide value read, not set, or damaged; anything else is an error. */
static int Readable(int status) { return status == QVDJNL_OK || status == QVDJNL_NOT_SET || status == QVDJNL_DAMAGED; }

/* Reads the log's values and every row; no mx call while it is open. */
static void ReadInfo(const char* path, LogInfo* info) {
    qvdjnl_reader* r = NULL;
    qvdjnl_event* chunk;
    int64_t row = 0, closed_with;
    size_t length = 0;
    int status = qvdjnl_reader_open(path, &r);
    if (status != QVDJNL_OK) qvdjnl_mex_fail(path, status, qvdjnl_last_os_error());
    info->events = qvdjnl_reader_count(r);
    if (info->events < 0) {
        const int reader_status = qvdjnl_reader_status(r);
        Fail(r, path, reader_status == QVDJNL_OK ? QVDJNL_INTERNAL_ERROR : reader_status);
    }
    /* A value that fails its check is left empty: the status says damaged. */
    info->start_status = qvdjnl_reader_start_time(r, &info->start_ns);
    if (!Readable(info->start_status)) Fail(r, path, info->start_status);
    info->duration_status = qvdjnl_reader_duration(r, &info->duration_ns);
    if (!Readable(info->duration_status)) Fail(r, path, info->duration_status);
    info->sample_rate_status = qvdjnl_reader_sample_rate(r, &info->sample_rate);
    if (!Readable(info->sample_rate_status)) Fail(r, path, info->sample_rate_status);
    info->devices_status = qvdjnl_reader_devices(r, info->devices, QVDJNL_MAX_DEVICES, &info->device_count);
    if (!Readable(info->devices_status)) Fail(r, path, info->devices_status);
    if (info->devices_status != QVDJNL_OK) info->device_count = 0;
    if (info->device_count > QVDJNL_MAX_DEVICES) Fail(r, path, QVDJNL_INTERNAL_ERROR);

    info->damaged_row = -1;
    chunk = (qvdjnl_event*)qvdjnl_mex_scratch(QVDJNL_MEX_CHUNK * sizeof *chunk);
    if (chunk == NULL) Fail(r, path, QVDJNL_NO_MEMORY);
    while (row < info->events) {
        size_t read = 0;
        const size_t ask = (size_t)(info->events - row) < QVDJNL_MEX_CHUNK ? (size_t)(info->events - row) : QVDJNL_MEX_CHUNK;
        status = qvdjnl_reader_read_events(r, row, ask, chunk, &read);
        row += (int64_t)read;
        if (status == QVDJNL_DAMAGED || (status == QVDJNL_OK && read < ask)) {
            info->damaged_row = row;
            break;
        }
        if (status != QVDJNL_OK) Fail(r, path, status);
    }
    info->status = qvdjnl_reader_status(r);
    if (info->damaged_row >= 0 || info->start_status == QVDJNL_DAMAGED || info->duration_status == QVDJNL_DAMAGED ||
        info->sample_rate_status == QVDJNL_DAMAGED || info->devices_status == QVDJNL_DAMAGED) {
        info->status = QVDJNL_DAMAGED;
    }
    if (qvdjnl_reader_closed_with(r, &closed_with) == QVDJNL_OK && info->damaged_row < 0) info->damaged_row = info->events;
    if (info->status == QVDJNL_DAMAGED) qvdjnl_reader_damage(r, info->damage, sizeof info->damage, &length);
    qvdjnl_reader_close(r);
    if (info->status == QVDJNL_DAMAGED) VerifySummary(path, info->damage, sizeof info->damage);
    qvdjnl_mex_scratch_free();
}

static mxArray* Int64Scalar(int64_t value) {
    mxArray* a = mxCreateNumericMatrix(1, 1, mxINT64_CLASS, mxREAL);
    *(int64_t*)mxGetData(a) = value;
    return a;
}

/* value, or an empty int64 when it is not set. */
static mxArray* Int64OrEmpty(int status, int64_t value) {
    return status == QVDJNL_OK ? Int64Scalar(value) : mxCreateNumericMatrix(0, 0, mxINT64_CLASS, mxREAL);
}

static mxArray* Devices(const LogInfo* info) {
    mxArray* a = mxCreateNumericMatrix(info->device_count, 3, mxINT32_CLASS, mxREAL);
    int32_t* to = (int32_t*)mxGetData(a);
    const size_t k = info->device_count;
    size_t i;
    for (i = 0; i < k; ++i) {
        to[i] = info->devices[i].value1;
        to[k + i] = info->devices[i].value2;
        to[2 * k + i] = info->devices[i].value3;
    }
    return a;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    /* Large (the device table): kept off the stack. */
    static LogInfo info;
    char iso[QVDJNL_MEX_ISO_SIZE] = "";
    char* path;
    mxArray* out;

    qvdjnl_mex_begin();
    if (nrhs != 1 || nlhs > 1) qvdjnl_mex_error(QVDJNL_MEX_BAD_ARGUMENT, "use info = qvdjnl_info(path)");
    path = qvdjnl_mex_path(prhs[0]);
    memset(&info, 0, sizeof info);
    ReadInfo(path, &info);

    if (info.start_status == QVDJNL_OK) qvdjnl_mex_iso_utc(info.start_ns, iso);
    out = mxCreateStructMatrix(1, 1, (int)QVDJNL_INFO_FIELDS, (const char**)g_aszFields);
    mxSetField(out, 0, "events", mxCreateDoubleScalar((double)info.events));
    mxSetField(out, 0, "start_time_ns", Int64OrEmpty(info.start_status, info.start_ns));
    mxSetField(out, 0, "start_time", mxCreateString(iso));
    mxSetField(out, 0, "duration_ns", Int64OrEmpty(info.duration_status, info.duration_ns));
    mxSetField(out, 0, "sample_rate", info.sample_rate_status == QVDJNL_OK ? mxCreateDoubleScalar(info.sample_rate)
                                                                          : mxCreateDoubleMatrix(0, 0, mxREAL));
    mxSetField(out, 0, "devices", Devices(&info));
    mxSetField(out, 0, "status", mxCreateDoubleScalar((double)info.status));
    mxSetField(out, 0, "status_text", mxCreateString(qvdjnl_status_text(info.status)));
    mxSetField(out, 0, "damage", mxCreateString(info.damage));
    mxSetField(out, 0, "damaged_row", info.damaged_row < 0 ? mxCreateDoubleMatrix(0, 0, mxREAL)
                                                           : mxCreateDoubleScalar((double)info.damaged_row + 1));
    plhs[0] = out;
    mxFree(path);
}
