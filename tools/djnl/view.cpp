// djnl view: one self-contained HTML page to explore a log in a browser.
#include "CommandOutput.h"
#include "Commands.h"
#include "DrawingCommand.h"
#include "LogOpen.h"
#include "ViewAssets.h"
#include "ViewData.h"
#include "ViewJson.h"
#include "ViewPage.h"

#include <QVDjnlDeviceJournal.h>

namespace Djnl::Tool {

int RunView(const ViewCommandOptions& options) {
    const SecondsWindow window{options.m_dFromSeconds, options.m_dToSeconds};
    const int nCheck = CheckDrawingCommand(window, options.m_path, options.m_pathOutput);
    if (nCheck != 0) return nCheck;
    const QVDjnlDeviceJournal reader(options.m_path);
    if (ReportUnreadable(reader, options.m_path)) return g_nExitCannotOpen;
    // A command line or a log that is wrong is said as in every build; only
    // the page cannot be made.
    if (!ViewAssetsEmbedded()) {
        PrintError("djnl view: this djnl was built without its charting library; "
                   "run scripts/deps.sh, then configure and build again");
        return g_nExitFailure;
    }
    ViewOptions view;
    view.m_Window = window;
    view.m_anDevices = options.m_anDevices;
    const ViewData data = ReadViewData(reader, options.m_path, view);
    return WriteCommandOutput(options.m_pathOutput, ViewPage(data.m_strFile, ViewDataJson(data)),
                              data.m_strReadProblem);
}

}  // namespace Djnl::Tool
