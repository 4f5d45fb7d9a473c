/* qvdjnl_c.h on its own: compiled as C99 and as C11 with every warning an
   error, it must need nothing from the includer. */
#include <qvdjnl_c.h>

typedef qvdjnl_event qvdjnl_header_alone_event;
