// A progress bar on standard error for long runs.
#pragma once

#include <cstdint>

namespace Djnl::Tool {

// Whether standard error is a terminal (a person watches it).
bool IsStderrTerminal();

// Draws "[#####     ]  50%  100000/200000 events" on one terminal line,
// redrawn at most once per percent. A disabled bar draws nothing.
class ProgressBar {
public:
    ProgressBar(int64_t llTotal, bool bEnabled);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void Update(int64_t llDone);
    // Draws 100 % and ends the line (also done by the destructor).
    void Finish();

    // Runs at least this long (in events) get a bar when stderr is a terminal.
    static constexpr int64_t ms_llLargeRun = 100000;

private:
    void Draw(int64_t llDone);

    int64_t m_llTotal;
    bool m_bEnabled;
    int m_nLastPercent = -1;
    bool m_bFinished = false;
};

}  // namespace Djnl::Tool
