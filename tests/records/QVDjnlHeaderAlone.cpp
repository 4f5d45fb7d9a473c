// The public umbrella header must compile on its own, as the first and only
// include of a translation unit, warning-free under the project's flags.
#include <QVDjnl.h>

// Used by QVDjnlInvalidValuesTest.cpp so that this unit is linked, not just compiled.
size_t HeaderAloneDeviceInfoSize();

size_t HeaderAloneDeviceInfoSize() {
    return QVDjnlDeviceInfo::ms_nDeviceInfoSize;
}
