// The status code `djnl serve` reports for a log (GET /api/logs): the C
// interface's (qvdjnl_c.h), so that a script sees the code its own
// qvdjnl_reader_status would give.
#pragma once

#include <QVClaStatus.h>

namespace Djnl::Tool {

// The C code of a status; nFallback for eOk (a failure the archive's status
// does not name, as a log cut short under a sound reader).
int ServeStatusCode(QVClaStatus eStatus, int nFallback);

}  // namespace Djnl::Tool
