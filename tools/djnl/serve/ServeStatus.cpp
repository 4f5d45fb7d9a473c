/*
 * Translates an archive status into the C interface's code with one stateless switch, one case a
 * status.
 */
#include "serve/ServeStatus.h"

#include <qvdjnl_c.h>

namespace Djnl::Tool {

int ServeStatusCode(QVClaStatus eStatus, int nFallback) {
    switch (eStatus) {
    // The caller's value comes back unchanged, whatever it is: a fallback of 0 gives 0.
    case QVClaStatus::eOk: return nFallback;
    case QVClaStatus::eOpenFailed: return QVDJNL_OPEN_FAILED;
    case QVClaStatus::eNotRegularFile: return QVDJNL_NOT_REGULAR_FILE;
    case QVClaStatus::eLocked: return QVDJNL_LOCKED;
    case QVClaStatus::eTooSmall: return QVDJNL_TOO_SMALL;
    case QVClaStatus::eBadMagic: return QVDJNL_BAD_MAGIC;
    case QVClaStatus::eUnknownVersion: return QVDJNL_UNKNOWN_VERSION;
    case QVClaStatus::eBadHeader: return QVDJNL_BAD_HEADER;
    case QVClaStatus::eBadFeatureTable: return QVDJNL_BAD_FEATURE_TABLE;
    case QVClaStatus::eDamaged: return QVDJNL_DAMAGED;
    case QVClaStatus::eIoError: return QVDJNL_IO_ERROR;
    }
    // Reached by a value no case lists, since the switch has no default; a status added to the
    // enum needs its own case, or it ends here.
    return QVDJNL_INTERNAL_ERROR;
}

}  // namespace Djnl::Tool
