#include <QVDjnlInvalidTime.h>

static_assert(QVCmnTime::eInitInvalid == 0, "EInit mode 0 gives the invalid time");

// A dynamic initialiser: it runs while the library is loaded, after QVCmn,
// which this library links, is loaded, and before any caller can run.
const QVCmnTime Djnl::g_tmInvalid(QVCmnTime::eInitInvalid);
