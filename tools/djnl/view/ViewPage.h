// The one self-contained HTML page of `djnl view` (docs/view.md): the
// library's and the viewer's styles and scripts inline, the data as JSON in
// a <script type="application/json"> element, nothing fetched from anywhere.
#pragma once

#include <string>
#include <string_view>

namespace Djnl::Tool {

// The page for the log shown as strName (the title) with the data
// strDataJson, which ViewDataJson wrote (safe inside a script element).
// A page of `djnl serve` also carries strServeJson (its own JSON, safe
// inside a script element too) in <script type="application/json"
// id="djnl-serve">, which tells the viewer where to ask for more; without
// it the page is the self-contained one of `djnl view`. A served page's
// script is ServedViewerScript, the viewer's with its served data source.
std::string ViewPage(std::string_view strName, std::string_view strDataJson, std::string_view strServeJson = {});

// Text for an HTML element or attribute: XmlEscape, and the ':' of "http:"
// or "https:" (any case) as "&#58;", so that the page names no scheme.
std::string HtmlText(std::string_view str);

// The text of an HTML comment: no "--" (a space between each two hyphens),
// and none at either end, so that no "-->" or "--!>" can end it early.
std::string CommentText(std::string_view str);

}  // namespace Djnl::Tool
