// djnl view: one self-contained HTML page to explore a log in a browser.
#include "io/CommandOutput.h"
#include "commands/Commands.h"
#include "plot/DrawingCommand.h"
#include "io/LogOpen.h"
#include "view/ViewAssets.h"
#include "view/ViewData.h"
#include "view/ViewJson.h"
#include "view/ViewPage.h"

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
