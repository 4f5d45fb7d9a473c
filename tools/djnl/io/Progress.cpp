#include "io/Progress.h"

#include <ProgramPlatform.h>

#include <cstdio>

namespace Djnl::Tool {

namespace {
constexpr int g_nBarWidth = 40;  // characters between the brackets
}

bool IsStderrTerminal() {
    return Plat::StandardErrorIsTerminal();
}

ProgressBar::ProgressBar(int64_t llTotal, bool bEnabled)
    : m_llTotal(llTotal > 0 ? llTotal : 0), m_bEnabled(bEnabled && llTotal > 0) {}

ProgressBar::~ProgressBar() {
    if (!m_bFinished && m_nLastPercent >= 0) {
        // Ended early (an error): leave the line as it is and move on.
        std::fputc('\n', stderr);
    }
}

void ProgressBar::Update(int64_t llDone) {
    if (!m_bEnabled || m_bFinished) return;
    Draw(llDone);
}

void ProgressBar::Finish() {
    if (!m_bEnabled || m_bFinished) return;
    Draw(m_llTotal);
    std::fputc('\n', stderr);
    m_bFinished = true;
}

void ProgressBar::Draw(int64_t llDone) {
    if (llDone > m_llTotal) llDone = m_llTotal;
    if (llDone < 0) llDone = 0;
    // Percent without overflow for any 64-bit total.
    const int nPercent = static_cast<int>(static_cast<double>(llDone) * 100.0 / static_cast<double>(m_llTotal));
    if (nPercent == m_nLastPercent) return;
    m_nLastPercent = nPercent;
    char aBar[g_nBarWidth + 1];
    const int nFilled = nPercent * g_nBarWidth / 100;
    for (int i = 0; i < g_nBarWidth; ++i) aBar[i] = i < nFilled ? '#' : ' ';
    aBar[g_nBarWidth] = '\0';
    // Progress is a courtesy: a failed write to stderr changes nothing.
    std::fprintf(stderr, "\r[%s] %3d%%  %lld/%lld events", aBar, nPercent, static_cast<long long>(llDone),
                 static_cast<long long>(m_llTotal));
    std::fflush(stderr);
}

}  // namespace Djnl::Tool
