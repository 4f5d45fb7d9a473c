// How many events every command of the tool reads in one call of the
// reader, and so holds at once: its memory stays bounded whatever the log
// holds, and a progress bar is redrawn once per run.
#pragma once

#include <cstdint>

namespace Djnl::Tool {

constexpr int64_t g_llEventRun = 4096;

}  // namespace Djnl::Tool
