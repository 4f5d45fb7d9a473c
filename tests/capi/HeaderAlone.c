/* qvdjnl_c.h on its own: compiled as C99 and as C11 with every warning an
   error, it must need nothing from the includer. */
#include <qvdjnl_c.h>

typedef qvdjnl_event qvdjnl_header_alone_event;

/* The headers' version comes with the C header: a C caller compares it
   with qvdjnl_version() at run time. */
#if !defined(QVDJNL_VERSION_MAJOR) || !defined(QVDJNL_VERSION_MINOR) || !defined(QVDJNL_VERSION_PATCH)
#error "qvdjnl_c.h does not give the version macros"
#endif
typedef char qvdjnl_header_alone_version[sizeof(QVDJNL_VERSION_STRING)];
