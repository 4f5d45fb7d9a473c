// What `djnl serve` answers (docs/view.md, "The protocol"): the page of
// each log given on the command line, and its data, by the log's number;
// nothing else. A request-target is matched as sent, never decoded into a
// file name: no path of the file system is ever formed from it, so `..`,
// its encodings, absolute paths and links reach nothing but a 404.
//
//   GET /                          the page of log 0 (of one log), else a list of the logs
//   GET /logs/I/                   the page of log I
//   GET /api/logs                  [{name, events, status, ...}, ...]
//   GET /api/logs/I/state          the log's state now (count, index, writer, status)
//   GET /api/logs/I/data?from=S&to=S&width=PX[&device=ID...][&signal=ID...]
//                                  a data object for that view (WindowAnswer.h)
#pragma once

#include "serve/HttpServer.h"
#include "serve/LogIndex.h"
#include "serve/WindowAnswer.h"

#include <QVDjnlDeviceJournal.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Djnl::Tool {

// The query of a data request; none (*pstrError set) for a malformed one:
// an unknown key, a number that is none or not finite, a width outside 1 to
// g_nServeMaxWidth, from not before to, more than g_nServeQueryIds ids.
constexpr size_t g_nServeQueryIds = 1024;
std::optional<WindowAsk> ParseWindowAsk(std::string_view strQuery, std::string* pstrError);

class ServeSite {
public:
    // One log per path; astrNames: each as given on the command line.
    ServeSite(const std::vector<std::filesystem::path>& aPaths, const std::vector<std::string>& astrNames,
              const std::vector<int32_t>& anDevices, const std::vector<int32_t>& anSignals);

    // bAnyHost: the server listens beyond the loopback, so any Host header
    // is fine; otherwise only the loopback names (a page of another site
    // that a DNS rebinding points at 127.0.0.1 reads nothing).
    void SetHosts(bool bAnyHost, uint16_t nPort);

    HttpAnswer Answer(std::string_view strTarget, std::string_view strHost);

    size_t Logs() const { return m_aLogs.size(); }
    const LogIndex& Index(size_t i) const { return *m_aLogs[i].pIndex; }

private:
    struct Log {
        std::string strName;
        std::unique_ptr<LogIndex> pIndex;
        std::vector<std::unique_ptr<QVDjnlDeviceJournal>> apReaders;  // the server's own, for the rows of answers (g_nServeReaders)
    };
    bool HostAllowed(std::string_view strHost) const;
    // The answer for a view, then a fresh reader for the next one: the file
    // pages one answer touched are handed back (a reader keeps the pages of
    // its random reads), so the server's memory is bounded by one answer's
    // rows, not by all the views ever asked for.
    ViewData Window(Log* pLog, const WindowAsk& ask);
    HttpAnswer Page(size_t nLog);
    HttpAnswer ListPage() const;
    std::string StateJson(size_t nLog) const;

    std::vector<Log> m_aLogs;
    bool m_bAnyHost = false;
    uint16_t m_nPort = 0;
};

}  // namespace Djnl::Tool
