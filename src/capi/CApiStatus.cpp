// The C interface's status texts, the last OS error and the version.
#include "CApi.h"

#include <QVDjnlVersion.h>

extern "C" {

// The texts are string literals: they stay valid for the whole run, may be used from any thread
// and must not be freed. A number outside the list gets the default text, so the result is never
// null.
const char* qvdjnl_status_text(int status) {
    switch (status) {
    case QVDJNL_OK: return "ok";
    case QVDJNL_OPEN_FAILED: return "the file could not be opened or created";
    case QVDJNL_NOT_REGULAR_FILE: return "not a regular file";
    case QVDJNL_LOCKED: return "the file is in use by another writer or reader";
    case QVDJNL_TOO_SMALL: return "shorter than its header and layout: cut short, or no log";
    case QVDJNL_BAD_MAGIC: return "not a device event log, or mangled by a text transfer";
    case QVDJNL_UNKNOWN_VERSION: return "a format version this build cannot read";
    case QVDJNL_BAD_HEADER: return "damaged header";
    case QVDJNL_BAD_FEATURE_TABLE: return "damaged feature table";
    case QVDJNL_DAMAGED: return "a row or value fails its checksum, or the log is cut short";
    case QVDJNL_IO_ERROR: return "a read, write, grow, map or sync failed";
    case QVDJNL_OUT_OF_RANGE: return "an index outside the log";
    case QVDJNL_NOT_SET: return "the value was never set";
    case QVDJNL_INVALID_ARGUMENT: return "a null pointer or a bad size";
    case QVDJNL_NO_MEMORY: return "out of memory";
    case QVDJNL_INTERNAL_ERROR: return "an unexpected failure inside the library";
    case QVDJNL_NOT_A_LOG: return "not a device event log";
    default: return "unknown status";
    }
}

// Must be asked on the thread that made the failed call, and before that thread makes another call
// that clears the number. Asking does not clear it, so it can be read more than once.
int qvdjnl_last_os_error(void) { return Djnl::LastOsError(); }

const char* qvdjnl_version(void) {
    // One answer for both interfaces.
    return QVDjnlLibraryVersion();
}

}  // extern "C"
