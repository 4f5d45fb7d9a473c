// qvdjnl_c.h on its own as C++: extern "C" and the static_asserts.
#include <qvdjnl_c.h>

static_assert(sizeof(qvdjnl_event) == 56, "the event record as the C side sees it");
