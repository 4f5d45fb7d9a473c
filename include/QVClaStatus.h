// Why a column archive file object is invalid, or what its last check found.
#pragma once

#include <QVClaExport.h>

// Kept inside the file object beside the bool results of the interface, for
// the verification pass and for messages. An invalid object never has eOk;
// a valid one has eOk until an I/O failure (eIoError) or a damaged row or
// value (eDamaged) is met, and keeps the last such finding.
enum class QVClaStatus {
    eOk = 0,
    eOpenFailed,      // the OS refused to open or create the path (missing, no access, a folder)
    eNotRegularFile,  // a FIFO, device or other non-regular file
    eLocked,          // another writer (or a reader, for a create) has the file open
    eTooSmall,        // shorter than a header
    eBadMagic,        // not a column archive file, or mangled by a text transfer
    eUnknownVersion,  // a format version this build cannot read
    eBadHeader,       // header checksum or header field out of range
    eBadFeatureTable, // feature table checksum or contents out of range
    eDamaged,         // a committed row or global value fails its checksum
    eIoError,         // a read, write, grow, map or sync failed
};

// A short English phrase for the status, e.g. "not a column archive file".
QVCLA_API const char* QVClaStatusText(QVClaStatus eStatus);
