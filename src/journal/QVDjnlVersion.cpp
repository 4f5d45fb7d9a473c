// The library's own version: the header's macro as it was when the library
// was compiled, whatever header a caller compiles with later.
#include <QVDjnlVersion.h>

const char* QVDjnlLibraryVersion() {
    return QVDJNL_VERSION_STRING;
}
