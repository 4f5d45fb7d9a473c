// The page assets of a djnl built without the charting library (its npm
// package was not installed when the build was configured): all empty, and
// ViewAssetsEmbedded() tells the view command to refuse.
#include "view/ViewAssets.h"

namespace Djnl::Tool {

bool ViewAssetsEmbedded() { return false; }
std::string_view UplotScript() { return {}; }
std::string_view UplotStyle() { return {}; }
std::string_view UplotLicense() { return {}; }
std::string_view UplotVersion() { return {}; }
std::string_view ViewerScript() { return {}; }
std::string_view ServedViewerScript() { return {}; }
std::string_view ViewerStyle() { return {}; }

}  // namespace Djnl::Tool
