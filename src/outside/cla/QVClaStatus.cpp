/*
 * Turns a status code into a fixed English phrase.
 */
#include <QVClaStatus.h>

// The result is a string literal: valid for the whole run, not to be freed.
const char* QVClaStatusText(QVClaStatus eStatus) {
    switch (eStatus) {
    case QVClaStatus::eOk: return "ok";
    case QVClaStatus::eOpenFailed: return "the file could not be opened or created";
    case QVClaStatus::eNotRegularFile: return "not a regular file";
    case QVClaStatus::eLocked: return "the file is in use by another writer or reader";
    case QVClaStatus::eTooSmall: return "shorter than its header and layout: cut short, or no column archive";
    case QVClaStatus::eBadMagic: return "not a column archive file, or mangled by a text transfer";
    case QVClaStatus::eUnknownVersion: return "a format version this build cannot read";
    case QVClaStatus::eBadHeader: return "damaged header";
    case QVClaStatus::eBadFeatureTable: return "damaged feature table";
    // RowReader also reports this when the row count fails its check or the file was cut short.
    case QVClaStatus::eDamaged: return "a committed row or global value fails its checksum";
    case QVClaStatus::eIoError: return "a read, write, grow, map or sync failed";
    }
    // Reached when no case matches, so the result is never null.
    return "unknown status";
}
