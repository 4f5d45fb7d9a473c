// The HTTP side of `djnl serve`: Boost.Beast over Boost.Asio, one thread.
// The parsing is Beast's; what this adds are the limits that keep one
// client from starving the others or the memory (docs/view.md, "The
// server's limits"):
//   - a request is GET, without a body, its header at most
//     g_nHttpHeaderBytes (else 431, or 400 for a malformed one, and the
//     connection closes);
//   - a whole request must arrive within g_nHttpReadSeconds of the first
//     byte awaited (a slow or silent client is dropped), an answer be taken
//     within g_nHttpWriteSeconds;
//   - at most g_nHttpConnections connections at once; one more is closed at
//     once.
// The handler runs on the server's thread, one request at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace Djnl::Tool {

constexpr size_t g_nHttpHeaderBytes = 8192;
constexpr int g_nHttpReadSeconds = 10;
constexpr int g_nHttpWriteSeconds = 30;
constexpr size_t g_nHttpConnections = 32;

struct HttpAnswer {
    unsigned m_nStatus = 200;
    std::string m_strType;  // Content-Type
    std::string m_strBody;
};

// target: the request-target as sent (path and query); host: the Host
// header's value.
using HttpHandler = std::function<HttpAnswer(std::string_view target, std::string_view host)>;

class HttpServer {
public:
    HttpServer();
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens on the address (numeric, IPv4 or IPv6) and port (0:
    // a free one); false with *pstrError set when it cannot.
    bool Listen(const std::string& strAddress, uint16_t nPort, std::string* pstrError);
    uint16_t Port() const;
    // Serves on a thread of its own until Stop.
    void Start(HttpHandler handler);
    void Stop();

private:
    struct Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace Djnl::Tool
