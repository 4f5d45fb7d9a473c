// The files that every page of `djnl view` carries inline, compiled into
// the tool by EmbedAssets.cmake: the charting library (uPlot, MIT licence)
// from tools/djnl/view/node_modules/uplot and the viewer's own script and
// styles from tools/djnl/view. Each is UTF-8 text without "</script",
// "</style", "<!--", "http:" or "https:" (the build checks; the library's
// URLs have lost their scheme). A build made without the charting library
// compiles ViewAssetsMissing.cpp in their place: every asset is empty and
// ViewAssetsEmbedded() is false.
#pragma once

#include <string_view>

namespace Djnl::Tool {

bool ViewAssetsEmbedded();         // false: djnl view cannot write a page
std::string_view UplotScript();   // dist/uPlot.iife.min.js
std::string_view UplotStyle();    // dist/uPlot.min.css
std::string_view UplotLicense();  // LICENSE
std::string_view UplotVersion();  // "1.6.32", from its package.json
std::string_view ViewerScript();  // viewer/decode.js, draw.js and interact.js, joined
std::string_view ServedViewerScript();  // the same and viewer/serve.js: the script of a page of djnl serve
std::string_view ViewerStyle();   // viewer.css

}  // namespace Djnl::Tool
