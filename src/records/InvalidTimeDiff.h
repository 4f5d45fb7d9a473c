// The library's invalid time difference; internal, not exported.
#pragma once

#include <QVCmnTimeDiff.h>

namespace Djnl {
// A time that was never set: count -1. Constant data, made by no code, so
// it is usable during any other initialiser.
constexpr QVCmnTimeDiff g_tdInvalid(-1);
static_assert(g_tdInvalid.GetTimeDiff() == -1, "the invalid time difference has count -1");
}  // namespace Djnl
