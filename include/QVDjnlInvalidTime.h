// The library's invalid start time.
#pragma once

#include <QVDjnlExport.h>
#include <QVCmnTime.h>

namespace Djnl {
// The start time of a log whose start time was never set: QVCmnTime made
// with EInit mode 0 while the library is loaded; never changed afterwards.
extern QVDJNL_API const QVCmnTime g_tmInvalid;
}  // namespace Djnl
