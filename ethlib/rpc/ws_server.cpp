/*
 * Serves RPC sessions over WebSocket connections. Each session first reads the HTTP upgrade
 * request itself, so that it can answer a bad one with a plain HTTP status, and only then accepts
 * the handshake and loops over incoming messages. The pending handlers hold a shared pointer to
 * the session, which keeps it and its buffers alive until they have run.
 */
#include "ethlib/rpc/ws_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "ethlib/rpc/session.h"

namespace eth::rpc {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

class WsSession : public StreamSession {
 public:
  WsSession(tcp::socket socket, SessionContext ctx) : StreamSession(std::move(ctx)), ws_(std::move(socket)) {}

  // Reads the upgrade request with a header of at most 16 KiB and no body, and the idle timeout
  // covers this phase as well. The session must already be owned by a shared_ptr, since self()
  // depends on it.
  void Run() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(0);
    beast::get_lowest_layer(ws_).expires_after(Options().idle_timeout);
    http::async_read(beast::get_lowest_layer(ws_), buffer_, *parser_,
                     [s = self()](beast::error_code ec, size_t) { s->onUpgrade(ec); });
  }

 private:
  std::shared_ptr<WsSession> self() { return std::static_pointer_cast<WsSession>(shared_from_this()); }

  void onUpgrade(beast::error_code ec) {
    if (ec) return;
    auto req = parser_->release();
    if (!websocket::is_upgrade(req)) return refuse(req, http::status::bad_request, "websocket upgrade required\n");
    // Without an Origin header the lookup yields an empty string.
    if (!OriginAllowed(Options().origins, std::string(req[http::field::origin]))) {
      return refuse(req, http::status::forbidden, "origin not allowed\n");
    }
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = Options().idle_timeout;
    timeouts.keep_alive_pings = true;
    // The WebSocket stream runs its own timers, so the deadline set in Run() must be lifted before
    // they take over.
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(timeouts);
    ws_.read_message_max(Options().max_message_bytes);
    ws_.async_accept(req, [s = self()](beast::error_code ec) {
      if (ec) return;
      s->Open();  // the session lives while the socket is open, replies may still come
      s->read();
    });
  }

  void refuse(const http::request<http::empty_body>& req, http::status status, const char* body) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->body() = body;
    res->keep_alive(false);
    res->prepare_payload();
    // The handler holds res because async_write only refers to the response, which must outlive
    // this function.
    http::async_write(beast::get_lowest_layer(ws_), *res, [s = self(), res](beast::error_code, size_t) {
      beast::error_code ignored;
      beast::get_lowest_layer(s->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
  }

  void read() {
    ws_.async_read(in_, [s = self()](beast::error_code ec, size_t) {
      if (ec) return s->Fail();
      std::string text = beast::buffers_to_string(s->in_.data());
      // The text has been copied out, so the buffer can be emptied before the next message is
      // appended to it.
      s->in_.consume(s->in_.size());
      s->Serve(text);
      s->read();
    });
  }

  // The frame is not copied, so it must stay unchanged until done is called. Only one write may be
  // in progress at a time, so the next one has to wait for done, which receives false if the write
  // failed.
  void AsyncWrite(const std::string& frame, std::function<void(bool)> done) override {
    ws_.text(true);
    ws_.async_write(net::buffer(frame), [s = self(), done = std::move(done)](beast::error_code ec, size_t) { done(!ec); });
  }

  void CloseSocket() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).close();  // the socket and the stream's timer
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  beast::flat_buffer in_;
  std::optional<http::request_parser<http::empty_body>> parser_;
};

}  // namespace

struct WsServer::Impl : EndpointCore<tcp> {
  using EndpointCore::EndpointCore;
};

WsServer::WsServer(std::shared_ptr<Server> rpc, EndpointOptions options)
    : impl_(std::make_shared<Impl>(std::move(rpc), std::move(options))) {}

WsServer::~WsServer() { Stop(); }

// Listen creates a WsSession for the connections it takes. The stored endpoint_ changes only on
// success, so after a failed attempt it keeps its former value.
Result<std::string> WsServer::Start(const std::string& host, uint16_t port) {
  if (impl_->Running()) return Err("WebSocket endpoint already running on " + endpoint_);
  auto bound = impl_->Listen<WsSession>([&](TcpListener& l) { return ListenTcp(l, host, port); });
  if (bound) endpoint_ = *bound;
  return bound;
}

void WsServer::Stop() { impl_->Stop(); }

}  // namespace eth::rpc
