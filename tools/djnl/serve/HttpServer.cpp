#include "serve/HttpServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/version.hpp>

#include <chrono>
#include <optional>
#include <thread>

namespace Djnl::Tool {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// One connection: requests read and answered in turn, until the client
// closes it, a limit is passed or the server stops.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, const HttpHandler& handler, size_t* pnOpen)
        : m_stream(std::move(socket)), m_buffer(g_nHttpHeaderBytes), m_handler(handler), m_pnOpen(pnOpen) {
        ++*m_pnOpen;
    }
    ~Session() { --*m_pnOpen; }

    void Read() {
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(g_nHttpHeaderBytes));
        m_parser->body_limit(0);
        m_stream.expires_after(std::chrono::seconds(g_nHttpReadSeconds));
        http::async_read(m_stream, m_buffer, *m_parser,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
    }

private:
    void OnRead(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || ec == asio::error::eof) {
            Close();
            return;
        }
        if (ec) {
            // Beast refused the request: too large a header, a body, or no HTTP.
            const bool bTooLarge = ec == http::error::header_limit || ec == http::error::buffer_overflow;
            Answer(bTooLarge ? 431 : 400, false, HttpAnswer{bTooLarge ? 431u : 400u, "text/plain; charset=utf-8",
                                                             bTooLarge ? "request header too large\n" : "bad request\n"});
            return;
        }
        const http::request<http::empty_body>& request = m_parser->get();
        if (request.method() != http::verb::get) {
            Answer(405, false, HttpAnswer{405, "text/plain; charset=utf-8", "only GET\n"});
            return;
        }
        const auto itHost = request.find(http::field::host);
        const std::string_view strHost = itHost == request.end() ? std::string_view() : std::string_view(itHost->value().data(), itHost->value().size());
        const auto tmBegin = std::chrono::steady_clock::now();
        HttpAnswer answer = m_handler(std::string_view(request.target().data(), request.target().size()), strHost);
        m_dAnswerMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - tmBegin).count();
        Answer(answer.m_nStatus, request.keep_alive(), std::move(answer));
    }

    void Answer(unsigned nStatus, bool bKeepAlive, HttpAnswer answer) {
        m_response = {};
        m_response.result(nStatus);
        m_response.version(11);
        m_response.set(http::field::server, "djnl");
        m_response.set(http::field::content_type, answer.m_strType);
        m_response.set(http::field::cache_control, "no-store");
        m_response.set("X-Content-Type-Options", "nosniff");
        m_response.set("Referrer-Policy", "no-referrer");
        // The page fetches from its own origin only and runs no script but its own (inline).
        m_response.set("Content-Security-Policy",
                       "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; "
                       "img-src data:; connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
        // The time the handler took: what bench/serve_bench.py reports as the server's side.
        if (m_dAnswerMs >= 0.0) m_response.set("Server-Timing", "answer;dur=" + std::to_string(m_dAnswerMs));
        m_dAnswerMs = -1.0;
        m_response.keep_alive(bKeepAlive);
        m_response.body() = std::move(answer.m_strBody);
        m_response.prepare_payload();
        m_stream.expires_after(std::chrono::seconds(g_nHttpWriteSeconds));
        http::async_write(m_stream, m_response, [self = shared_from_this(), bKeepAlive](beast::error_code ec, size_t) {
            if (ec || !bKeepAlive) {
                self->Close();
                return;
            }
            self->Read();
        });
    }

    void Close() {
        beast::error_code ec;
        m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        m_stream.socket().close(ec);
    }

    beast::tcp_stream m_stream;
    beast::flat_buffer m_buffer;  // at most g_nHttpHeaderBytes: a request's header and no more
    std::optional<http::request_parser<http::empty_body>> m_parser;
    http::response<http::string_body> m_response;
    const HttpHandler& m_handler;
    size_t* m_pnOpen;
    double m_dAnswerMs = -1.0;  // the handler's time for the answer being written, ms; -1 for none
};

}  // namespace

// Declared in this order so that the sessions, which the io_context's end
// destroys, outlive neither the handler nor the count they use.
struct HttpServer::Impl {
    HttpHandler handler;
    size_t nOpen = 0;  // sessions alive; only the server's thread touches it
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    std::thread thread;

    void Accept() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (!ec) {
                if (nOpen >= g_nHttpConnections) {
                    beast::error_code ignored;
                    socket.close(ignored);  // over the cap: closed at once, the others served on
                } else {
                    std::make_shared<Session>(std::move(socket), handler, &nOpen)->Read();
                }
            }
            Accept();
        });
    }
};

HttpServer::HttpServer() : m_pImpl(std::make_unique<Impl>()) {}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Listen(const std::string& strAddress, uint16_t nPort, std::string* pstrError) {
    beast::error_code ec;
    const asio::ip::address address = asio::ip::make_address(strAddress, ec);
    if (ec) {
        *pstrError = "not a numeric IPv4 or IPv6 address";
        return false;
    }
    const tcp::endpoint endpoint(address, nPort);
    tcp::acceptor& acceptor = m_pImpl->acceptor;
    acceptor.open(endpoint.protocol(), ec);
#ifndef _WIN32
    // A port given again at once after a run is free to take (on Windows the
    // same option would let another program share a port in use).
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return true;
    *pstrError = ec.message();
    return false;
}

uint16_t HttpServer::Port() const {
    beast::error_code ec;
    const tcp::endpoint endpoint = m_pImpl->acceptor.local_endpoint(ec);
    return ec ? 0 : endpoint.port();
}

void HttpServer::Start(HttpHandler handler) {
    m_pImpl->handler = std::move(handler);
    m_pImpl->Accept();
    m_pImpl->thread = std::thread([this] { m_pImpl->io.run(); });
}

void HttpServer::Stop() {
    if (!m_pImpl->thread.joinable()) return;
    m_pImpl->io.stop();
    m_pImpl->thread.join();
}

}  // namespace Djnl::Tool
