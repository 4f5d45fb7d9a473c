// djnl view: one self-contained HTML page to explore a log in a browser.
#include "Commands.h"
#include "DrawingCommand.h"
#include "LogOpen.h"
#include "ViewData.h"
#include "ViewJson.h"
#include "ViewPage.h"

#include <QVDjnlDeviceJournal.h>

namespace Djnl::Tool {

int RunView(const ViewCommandOptions& options) {
    const SecondsWindow window{options.m_dFromSeconds, options.m_dToSeconds};
    const int nWindow = CheckWindow(window);
    if (nWindow != 0) return nWindow;
    const bool bToStdout = IsStandardOutput(options.m_pathOutput);
    const int nCheck = CheckReadAndWrite(options.m_path, bToStdout ? nullptr : &options.m_pathOutput);
    if (nCheck != 0) return nCheck;
    const QVDjnlDeviceJournal reader(options.m_path);
    if (ReportUnreadable(reader, options.m_path)) return g_nExitCannotOpen;
    ViewOptions view;
    view.m_Window = window;
    view.m_anDevices = options.m_anDevices;
    const ViewData data = ReadViewData(reader, options.m_path, view);
    return WriteDrawing(options.m_pathOutput, ViewPage(data.m_strFile, ViewDataJson(data)), data.m_strReadProblem);
}

}  // namespace Djnl::Tool
