/* The errors of the MEX functions: each failure of the C interface as one
   identifier "qvdjnl:<mnemonic>" and a message naming the path. */
#include "qvdjnl_mex.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef _WIN32
/* System error codes of GetLastError (winerror.h), which the C interface
   gives on Windows. */
#  define QVDJNL_MEX_WIN_FILE_NOT_FOUND 2
#  define QVDJNL_MEX_WIN_PATH_NOT_FOUND 3
#  define QVDJNL_MEX_WIN_ACCESS_DENIED 5
#  define QVDJNL_MEX_WIN_WRITE_PROTECT 19
#  define QVDJNL_MEX_WIN_INVALID_NAME 123
#endif

/* The column archive's fixed header (docs/format.md): a file at least this
   long whose open says "too small" has a sound header stating a layout
   that ends past the file, so it is a log cut short. */
static const long long g_llArchiveHeaderBytes = 136;

static int IsNotFound(int os_error) {
#ifdef _WIN32
    return os_error == QVDJNL_MEX_WIN_FILE_NOT_FOUND || os_error == QVDJNL_MEX_WIN_PATH_NOT_FOUND ||
           os_error == QVDJNL_MEX_WIN_INVALID_NAME;
#else
    return os_error == ENOENT || os_error == ENOTDIR;
#endif
}

static int IsNoAccess(int os_error) {
#ifdef _WIN32
    return os_error == QVDJNL_MEX_WIN_ACCESS_DENIED || os_error == QVDJNL_MEX_WIN_WRITE_PROTECT;
#else
    return os_error == EACCES || os_error == EPERM || os_error == EROFS;
#endif
}

static int IsFolder(int os_error) {
#ifdef _WIN32
    (void)os_error;  /* Windows says "access denied" for a folder. */
    return 0;
#else
    return os_error == EISDIR;
#endif
}

/* The file's size, -1 when it cannot be told. */
static long long FileSize(const char* path) {
#ifdef _WIN32
    struct _stat64 st;
    return _stat64(path, &st) == 0 ? (long long)st.st_size : -1;
#else
    struct stat st;
    return stat(path, &st) == 0 ? (long long)st.st_size : -1;
#endif
}

static int IsCutHeader(int status, const char* path) {
    return status == QVDJNL_TOO_SMALL && path != NULL && FileSize(path) >= g_llArchiveHeaderBytes;
}

const char* qvdjnl_mex_identifier(int status, int os_error, const char* path) {
    switch (status) {
        case QVDJNL_OPEN_FAILED:
            if (IsNotFound(os_error)) return QVDJNL_MEX_NOT_FOUND;
            if (IsNoAccess(os_error)) return QVDJNL_MEX_NO_ACCESS;
            if (IsFolder(os_error)) return QVDJNL_MEX_NOT_A_LOG;
            return QVDJNL_MEX_IO_ERROR;
        case QVDJNL_NOT_REGULAR_FILE:
        case QVDJNL_BAD_MAGIC:
        case QVDJNL_NOT_A_LOG: return QVDJNL_MEX_NOT_A_LOG;
        case QVDJNL_TOO_SMALL: return IsCutHeader(status, path) ? QVDJNL_MEX_DAMAGED : QVDJNL_MEX_NOT_A_LOG;
        case QVDJNL_BAD_HEADER:
        case QVDJNL_BAD_FEATURE_TABLE:
        case QVDJNL_DAMAGED: return QVDJNL_MEX_DAMAGED;
        case QVDJNL_LOCKED: return QVDJNL_MEX_LOCKED;
        case QVDJNL_UNKNOWN_VERSION: return QVDJNL_MEX_UNKNOWN_VERSION;
        case QVDJNL_IO_ERROR: return QVDJNL_MEX_IO_ERROR;
        case QVDJNL_OUT_OF_RANGE:
        case QVDJNL_INVALID_ARGUMENT: return QVDJNL_MEX_BAD_ARGUMENT;
        case QVDJNL_NO_MEMORY: return QVDJNL_MEX_NO_MEMORY;
        default: return QVDJNL_MEX_INTERNAL;
    }
}

/* What failed, in the words of `djnl` where it has its own. */
static const char* Reason(int status, int os_error, const char* path) {
    if (status == QVDJNL_OPEN_FAILED && IsNotFound(os_error)) return "no such file";
    if (status == QVDJNL_OPEN_FAILED && IsFolder(os_error)) return "is a folder, not a device event log";
    if (status == QVDJNL_BAD_MAGIC || (status == QVDJNL_TOO_SMALL && !IsCutHeader(status, path))) {
        return "not a device event log";
    }
    if (status == QVDJNL_TOO_SMALL) return "damaged: cut short: the file ends inside the layout its header states";
    if (status == QVDJNL_BAD_HEADER || status == QVDJNL_BAD_FEATURE_TABLE) return "damaged";
    return qvdjnl_status_text(status);
}

void qvdjnl_mex_fail_with(const char* path, int status, int os_error, const char* detail) {
    char os_words[128] = "";
    const char* id = qvdjnl_mex_identifier(status, os_error, path);
    const char* reason = Reason(status, os_error, path);
    if (detail == NULL && (status == QVDJNL_BAD_HEADER || status == QVDJNL_BAD_FEATURE_TABLE)) {
        detail = qvdjnl_status_text(status);
    }
    if (os_error != 0) {
#ifdef _WIN32
        snprintf(os_words, sizeof os_words, " (system error %d)", os_error);
#else
        snprintf(os_words, sizeof os_words, " (%s)", strerror(os_error));
#endif
    }
    qvdjnl_mex_error(id, "'%s': %s%s%s%s", path, reason, os_words, detail != NULL ? ": " : "",
                     detail != NULL ? detail : "");
}

void qvdjnl_mex_fail(const char* path, int status, int os_error) {
    qvdjnl_mex_fail_with(path, status, os_error, NULL);
}

void qvdjnl_mex_verror(const char* id, const char* format, va_list args) {
    /* MATLAB and Octave name the function themselves. */
    char text[1024];
    vsnprintf(text, sizeof text, format, args);
    /* The text is data, not a format. */
    mexErrMsgIdAndTxt(id, "%s", text);
}

void qvdjnl_mex_error(const char* id, const char* format, ...) {
    va_list args;
    va_start(args, format);
    qvdjnl_mex_verror(id, format, args);
    va_end(args);
}

char* qvdjnl_mex_path(const mxArray* value) {
    const mxChar* chars;
    size_t i, n;
    char* path;
    if (!mxIsChar(value) || mxGetNumberOfDimensions(value) != 2 || mxGetM(value) != 1 || mxGetN(value) == 0) {
        qvdjnl_mex_error(QVDJNL_MEX_BAD_ARGUMENT, "the path is a nonempty character row vector");
    }
    /* A NUL would end the C text early: another file than the one named. */
    chars = mxGetChars(value);
    n = mxGetN(value);
    for (i = 0; i < n; ++i) {
        if (chars[i] == 0) qvdjnl_mex_error(QVDJNL_MEX_BAD_ARGUMENT, "the path holds a NUL character");
    }
#ifdef HAVE_OCTAVE
    /* Octave's characters are UTF-8 bytes already. */
    path = mxArrayToString(value);
#else
    path = mxArrayToUTF8String(value);
#endif
    if (path == NULL) qvdjnl_mex_error(QVDJNL_MEX_NO_MEMORY, "no memory for the path");
    return path;
}
