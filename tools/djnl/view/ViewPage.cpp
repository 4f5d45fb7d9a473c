/*
 * Builds the complete HTML page as one string, with styles, data and scripts inline. ViewPage
 * escapes the title with HtmlText and the licence with CommentText but copies both JSON texts
 * unchanged, so the caller must pass JSON that cannot close a script element.
 */
#include "view/ViewPage.h"

#include "text/TextFormat.h"
#include "view/ViewAssets.h"

namespace Djnl::Tool {

std::string HtmlText(std::string_view str) {
    const std::string strEscaped = XmlEscape(str);
    std::string strOut;
    for (size_t i = 0; i < strEscaped.size(); ++i) {
        if (strEscaped[i] == ':' && EndsInWebScheme(strEscaped, i)) {
            strOut += "&#58;";
        } else {
            strOut += strEscaped[i];
        }
    }
    return strOut;
}

std::string CommentText(std::string_view str) {
    // The leading space keeps back() valid for empty input and a hyphen off the comment's start.
    std::string strOut = " ";
    for (const char c : str) {
        // Looks at the output, not the input, so a run of three hyphens becomes "- - -".
        if (c == '-' && strOut.back() == '-') strOut += ' ';
        strOut += c;
    }
    if (strOut.back() == '-') strOut += ' ';
    return strOut;
}

std::string ViewPage(std::string_view strName, std::string_view strDataJson, std::string_view strServeJson) {
    std::string str;
    str.reserve(strDataJson.size() + UplotScript().size() + ServedViewerScript().size() + 8192);
    str += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
    str += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
    str += "<title>djnl view: " + HtmlText(strName) + "</title>\n";
    str += "<!--" + CommentText("uPlot " + std::string(UplotVersion()) + ", MIT licence:\n" + std::string(UplotLicense())) +
           "\n-->\n";
    str += "<style>";
    str += UplotStyle();
    str += "</style>\n<style>";
    str += ViewerStyle();
    // The app element and the data come before the scripts because inline scripts run as soon as
    // the parser reaches them.
    str += "</style>\n</head><body>\n<div id=\"djnl-app\"></div>\n";
    str += "<script type=\"application/json\" id=\"djnl-data\">";
    str += strDataJson;
    str += "</script>\n";
    if (!strServeJson.empty()) {
        str += "<script type=\"application/json\" id=\"djnl-serve\">";
        str += strServeJson;
        str += "</script>\n";
    }
    str += "<script>";
    str += UplotScript();
    str += "</script>\n<script>";
    str += strServeJson.empty() ? ViewerScript() : ServedViewerScript();
    str += "</script>\n</body></html>\n";
    return str;
}

}  // namespace Djnl::Tool
