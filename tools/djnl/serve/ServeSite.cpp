/*
 * Turns one HTTP request target into an answer: an HTML page, JSON, or a plain text error. Each
 * log is held as a LogIndex, which reads the file on a thread of its own, plus a set of readers
 * that serve window requests. A request passes the host check, is routed by its path, and for data
 * has its query parsed into a WindowAsk that Window answers from index and readers. Window also
 * replaces the log's readers, without a lock here, so two calls to Answer must not overlap.
 */
#include "serve/ServeSite.h"

#include "view/ViewJson.h"
#include "view/ViewPage.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace Djnl::Tool {

namespace {
constexpr std::string_view g_strJson = "application/json";
constexpr std::string_view g_strHtml = "text/html; charset=utf-8";
constexpr std::string_view g_strText = "text/plain; charset=utf-8";
constexpr std::string_view g_strLogs = "/api/logs";
constexpr std::string_view g_strPages = "/logs/";

HttpAnswer Text(unsigned nStatus, std::string strText) {
    return HttpAnswer{nStatus, std::string(g_strText), std::move(strText) + "\n"};
}

HttpAnswer NotFound() { return Text(404, "not found"); }

// A log's number as the path names it: decimal digits, no leading zero, below nLogs.
std::optional<size_t> LogNumber(std::string_view str, size_t nLogs) {
    // Nine digits at most keep the sum below from overflowing even a 32-bit size_t. Refusing a
    // leading zero gives each log one spelling: "7" is accepted, "07" is not.
    if (str.empty() || str.size() > 9 || (str.size() > 1 && str[0] == '0')) return std::nullopt;
    size_t n = 0;
    for (const char c : str) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<size_t>(c - '0');
    }
    return n < nLogs ? std::optional<size_t>(n) : std::nullopt;
}

// from_chars ignores the locale and takes neither leading blanks nor a plus sign. It does accept
// "inf" and "nan", hence the isfinite test, and it stops quietly at the first foreign character,
// hence the test that all of str was consumed: "12x" fails.
bool ParseNumber(std::string_view str, double* pd) {
    if (str.empty() || str.size() > 64) return false;
    const char* const pEnd = str.data() + str.size();
    const std::from_chars_result result = std::from_chars(str.data(), pEnd, *pd);
    return result.ec == std::errc() && result.ptr == pEnd && std::isfinite(*pd);
}

// Negative ids pass. A number beyond int32_t makes from_chars report an error, so it is refused
// rather than wrapped.
bool ParseId(std::string_view str, int32_t* pn) {
    if (str.empty() || str.size() > 16) return false;
    const char* const pEnd = str.data() + str.size();
    const std::from_chars_result result = std::from_chars(str.data(), pEnd, *pn);
    return result.ec == std::errc() && result.ptr == pEnd;
}

std::string Bool(bool b) { return b ? "true" : "false"; }
}  // namespace

// Returns nullopt with *pstrError set at the first bad parameter; on success *pstrError is
// untouched. Nothing is percent-decoded. A repeated from, to or width overwrites the earlier one,
// while device and signal accumulate: "device=1&device=2" asks for both.
std::optional<WindowAsk> ParseWindowAsk(std::string_view strQuery, std::string* pstrError) {
    WindowAsk ask;
    while (!strQuery.empty()) {
        const size_t nAmp = strQuery.find('&');
        const std::string_view strPair = strQuery.substr(0, nAmp);
        strQuery = nAmp == std::string_view::npos ? std::string_view() : strQuery.substr(nAmp + 1);
        // Stray separators, as in "from=1&&to=2" or a trailing '&', are harmless.
        if (strPair.empty()) continue;
        const size_t nEq = strPair.find('=');
        if (nEq == std::string_view::npos) {
            *pstrError = "a query parameter without a value";
            return std::nullopt;
        }
        const std::string_view strKey = strPair.substr(0, nEq);
        const std::string_view strValue = strPair.substr(nEq + 1);
        if (strKey == "from" || strKey == "to") {
            double d = 0.0;
            if (!ParseNumber(strValue, &d)) {
                *pstrError = std::string(strKey) + " is no finite number";
                return std::nullopt;
            }
            (strKey == "from" ? ask.m_dFrom : ask.m_dTo) = d;
        } else if (strKey == "width") {
            double d = 0.0;
            if (!ParseNumber(strValue, &d) || d < 1.0 || d > static_cast<double>(g_nServeMaxWidth)) {
                *pstrError = "width is no number from 1 to " + std::to_string(g_nServeMaxWidth);
                return std::nullopt;
            }
            // The range was tested on the double, so the cast is defined; a fraction is cut off,
            // 800.7 giving 800.
            ask.m_nWidth = static_cast<uint64_t>(d);
        } else if (strKey == "device" || strKey == "signal") {
            std::vector<int32_t>& an = strKey == "device" ? ask.m_anDevices : ask.m_anSignals;
            int32_t n = 0;
            if (!ParseId(strValue, &n) || an.size() == g_nServeQueryIds) {
                *pstrError = std::string(strKey) + " is no id, or one too many";
                return std::nullopt;
            }
            an.push_back(n);
        } else {
            *pstrError = "unknown query parameter";
            return std::nullopt;
        }
    }
    // Checked after the loop because the two may come in either order. Equal bounds are refused
    // too, and a missing one leaves that side open to the answer.
    if (ask.m_dFrom && ask.m_dTo && !(*ask.m_dFrom < *ask.m_dTo)) {
        *pstrError = "from is not before to";
        return std::nullopt;
    }
    return ask;
}

// aPaths and astrNames run in parallel: astrNames needs at least as many entries as aPaths. A
// log's position here is the number its URLs carry.
ServeSite::ServeSite(const std::vector<std::filesystem::path>& aPaths, const std::vector<std::string>& astrNames,
                     const std::vector<int32_t>& anDevices, const std::vector<int32_t>& anSignals) {
    for (size_t i = 0; i < aPaths.size(); ++i) {
        Log log;
        log.strName = astrNames[i];
        // The index's thread starts here. The unique_ptr keeps the index at a fixed address while
        // m_aLogs grows and its Log entries move.
        log.pIndex = std::make_unique<LogIndex>(aPaths[i], anDevices, anSignals);
        for (size_t k = 0; k < g_nServeReaders; ++k) log.apReaders.push_back(std::make_unique<QVDjnlDeviceJournal>(aPaths[i]));
        m_aLogs.push_back(std::move(log));
    }
}

void ServeSite::SetHosts(bool bAnyHost, uint16_t nPort) {
    m_bAnyHost = bAnyHost;
    m_nPort = nPort;
}

// The match is exact, with or without the port: for port 8080, "localhost" and "localhost:8080"
// pass, "localhost:81" does not. An empty host is refused unless any host is allowed.
bool ServeSite::HostAllowed(std::string_view strHost) const {
    if (m_bAnyHost) return true;
    const std::string strPort = ":" + std::to_string(m_nPort);
    for (const char* pszName : {"127.0.0.1", "localhost", "[::1]"}) {
        const std::string strName = pszName;
        if (strHost == strName || strHost == strName + strPort) return true;
    }
    return false;
}

std::string ServeSite::StateJson(size_t nLog) const {
    const Log& log = m_aLogs[nLog];
    // One copy of the state, so that the fields below belong to the same moment though the index's
    // thread goes on.
    const IndexState state = log.pIndex->State();
    return "{\"name\":" + ViewJsonString(log.strName) + ",\"events\":" + std::to_string(state.m_llEvents) +
           ",\"indexed\":" + std::to_string(state.m_llIndexed) + ",\"status\":" + std::to_string(state.m_nStatus) +
           ",\"message\":" + ViewJsonString(state.m_strMessage) + ",\"writer\":" + Bool(state.m_bWriter) +
           ",\"closed\":" + Bool(state.m_bClosed) + ",\"stopped\":" + Bool(state.m_bStopped) + "}";
}

// Answers with the readers at hand, then prepares new ones for the next call. If any step of the
// renewal fails, the old readers stay and the answer is returned all the same.
ViewData ServeSite::Window(Log* pLog, const WindowAsk& ask) {
    std::vector<const QVDjnlDeviceJournal*> apReaders;
    for (const auto& pReader : pLog->apReaders) apReaders.push_back(pReader.get());
    ViewData data = WindowAnswer(*pLog->pIndex, apReaders, ask);
    // Only readers of the file the index read: opened between two looks
    // that find that file at the path (as dump --follow opens). Fresh ones
    // for each answer, so that the file pages one answer read do not pile up.
    const IndexState state = pLog->pIndex->State();
    Plat::FileId idBefore;
    Plat::FileId idAfter;
    if (!state.m_bStopped && state.m_Id && Plat::GetFileIdAt(pLog->pIndex->Path(), &idBefore, nullptr) &&
        idBefore == *state.m_Id) {
        std::vector<std::unique_ptr<QVDjnlDeviceJournal>> apFresh;
        for (size_t k = 0; k < g_nServeReaders; ++k) {
            apFresh.push_back(std::make_unique<QVDjnlDeviceJournal>(pLog->pIndex->Path()));
            if (!apFresh.back()->IsValid()) return data;
        }
        // The second look catches a file swapped in while the readers were being opened; without
        // it some could belong to another file than the index.
        if (Plat::GetFileIdAt(pLog->pIndex->Path(), &idAfter, nullptr) && idAfter == idBefore) {
            pLog->apReaders = std::move(apFresh);
        }
    }
    return data;
}

HttpAnswer ServeSite::Page(size_t nLog) {
    Log& log = m_aLogs[nLog];
    // A default WindowAsk carries no bounds or ids from a query.
    const ViewData data = Window(&log, WindowAsk());
    const std::string strServe = "{\"log\":" + std::to_string(nLog) + ",\"api\":\"/api/logs/" + std::to_string(nLog) + "\"}";
    return HttpAnswer{200, std::string(g_strHtml), ViewPage(data.m_strFile, ViewDataJson(data), strServe)};
}

HttpAnswer ServeSite::ListPage() const {
    std::string str = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>djnl serve</title>\n"
                      "</head><body>\n<h1>djnl serve</h1>\n<ul id=\"djnl-logs\">\n";
    for (size_t i = 0; i < m_aLogs.size(); ++i) {
        // The trailing slash is needed: Answer knows "/logs/0/" but not "/logs/0".
        str += "<li><a href=\"/logs/" + std::to_string(i) + "/\">" + HtmlText(m_aLogs[i].strName) + "</a></li>\n";
    }
    str += "</ul>\n</body></html>\n";
    return HttpAnswer{200, std::string(g_strHtml), str};
}

HttpAnswer ServeSite::Answer(std::string_view strTarget, std::string_view strHost) {
    if (!HostAllowed(strHost)) return Text(403, "this server answers requests for 127.0.0.1 and localhost only");
    const size_t nQuery = strTarget.find('?');
    const std::string_view strPath = strTarget.substr(0, nQuery);
    const std::string_view strQuery = nQuery == std::string_view::npos ? std::string_view() : strTarget.substr(nQuery + 1);
    if (strPath == "/") return m_aLogs.size() == 1 ? Page(0) : ListPage();
    // The size test keeps "/logs/" itself out, for which the length below would wrap around. For
    // "/logs/3/" it is 8 - 6 - 1 = 1, leaving "3".
    if (strPath.substr(0, g_strPages.size()) == g_strPages && strPath.size() > g_strPages.size() && strPath.back() == '/') {
        const std::optional<size_t> nLog =
            LogNumber(strPath.substr(g_strPages.size(), strPath.size() - g_strPages.size() - 1), m_aLogs.size());
        return nLog ? Page(*nLog) : NotFound();
    }
    if (strPath == g_strLogs) {
        std::string str = "[";
        for (size_t i = 0; i < m_aLogs.size(); ++i) str += (i == 0 ? "" : ",") + StateJson(i);
        return HttpAnswer{200, std::string(g_strJson), str + "]"};
    }
    // Comparing with the slash included refuses "/api/logsx", and a match guarantees that the
    // substr below starts within the path or at its end.
    if (strPath.substr(0, g_strLogs.size() + 1) != std::string(g_strLogs) + "/") return NotFound();
    const std::string_view strRest = strPath.substr(g_strLogs.size() + 1);
    const size_t nSlash = strRest.find('/');
    if (nSlash == std::string_view::npos) return NotFound();
    const std::optional<size_t> nLog = LogNumber(strRest.substr(0, nSlash), m_aLogs.size());
    // "0/state" splits into "0" and "state"; anything further, as in "0/state/", stays in strWhat
    // and ends as not found.
    const std::string_view strWhat = strRest.substr(nSlash + 1);
    if (!nLog) return NotFound();
    if (strWhat == "state") return HttpAnswer{200, std::string(g_strJson), StateJson(*nLog)};
    if (strWhat != "data") return NotFound();
    std::string strError;
    const std::optional<WindowAsk> ask = ParseWindowAsk(strQuery, &strError);
    if (!ask) return Text(400, "bad query: " + strError);
    Log& log = m_aLogs[*nLog];
    return HttpAnswer{200, std::string(g_strJson), ViewDataJson(Window(&log, *ask))};
}

}  // namespace Djnl::Tool
