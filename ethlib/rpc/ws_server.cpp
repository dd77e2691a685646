#include "ethlib/rpc/ws_server.h"

#include <deque>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "ethlib/rpc/io_runner.h"
#include "ethlib/rpc/tcp_listener.h"

namespace eth::rpc {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

class WsSession : public Conn, public Abandonable {
 public:
  WsSession(tcp::socket socket, std::shared_ptr<Server> rpc, const EndpointOptions& options,
            std::shared_ptr<Lifeline> lifeline, std::shared_ptr<ConnCounter> counter)
      : ws_(std::move(socket)), rpc_(std::move(rpc)), options_(options),
        lifeline_(std::move(lifeline)), counter_(std::move(counter)) {}
  ~WsSession() override {
    CloseSubscriptions();
    counter_->Release();
  }

  void Run() {
    parser_.emplace();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(0);
    beast::get_lowest_layer(ws_).expires_after(options_.idle_timeout);
    http::async_read(beast::get_lowest_layer(ws_), buffer_, *parser_,
                     [s = self()](beast::error_code ec, size_t) { s->onUpgrade(ec); });
  }

  void Abandon() override { self_hold_.reset(); }
  bool SupportsSubscriptions() const override { return true; }

  bool Push(json message) override {
    std::string text = Dump(message);
    if (queued_bytes_.fetch_add(text.size()) + text.size() > options_.max_outbound_bytes) {
      // A peer that stops reading loses its connection instead of our memory.
      lifeline_->Post([w = weak()] { if (auto s = w.lock()) s->fail(); });
      return false;
    }
    return lifeline_->Post([w = weak(), text = std::move(text)]() mutable {
      if (auto s = w.lock()) s->enqueue(std::move(text));
    });
  }

 private:
  std::shared_ptr<WsSession> self() { return std::static_pointer_cast<WsSession>(shared_from_this()); }
  std::weak_ptr<WsSession> weak() { return self(); }

  void onUpgrade(beast::error_code ec) {
    if (ec) return;
    auto req = parser_->release();
    if (!websocket::is_upgrade(req)) return refuse(req, http::status::bad_request, "websocket upgrade required\n");
    if (!OriginAllowed(options_.origins, std::string(req[http::field::origin]))) {
      return refuse(req, http::status::forbidden, "origin not allowed\n");
    }
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = options_.idle_timeout;
    timeouts.keep_alive_pings = true;
    beast::get_lowest_layer(ws_).expires_never();
    ws_.set_option(timeouts);
    ws_.read_message_max(options_.max_message_bytes);
    ws_.async_accept(req, [s = self()](beast::error_code ec) {
      if (ec) return;
      s->self_hold_ = s;  // the session lives while the socket is open, replies may still come
      s->read();
    });
  }

  void refuse(const http::request<http::empty_body>& req, http::status status, const char* body) {
    auto res = std::make_shared<http::response<http::string_body>>(status, req.version());
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->body() = body;
    res->keep_alive(false);
    res->prepare_payload();
    http::async_write(beast::get_lowest_layer(ws_), *res, [s = self(), res](beast::error_code, size_t) {
      beast::error_code ignored;
      beast::get_lowest_layer(s->ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
  }

  void read() {
    ws_.async_read(in_, [s = self()](beast::error_code ec, size_t) {
      if (ec) return s->fail();
      std::string text = beast::buffers_to_string(s->in_.data());
      s->in_.consume(s->in_.size());
      s->rpc_->ServeText(s, text, [w = s->weak(), lifeline = s->lifeline_](json answer) {
        if (answer.is_null()) return;
        std::string out = Dump(answer);
        lifeline->Post([w, out = std::move(out)]() mutable {
          if (auto s = w.lock()) {
            s->queued_bytes_ += out.size();
            s->enqueue(std::move(out));
          }
        });
      });
      s->read();
    });
  }

  void enqueue(std::string text) {
    if (closed_) return;
    out_.push_back(std::move(text));
    if (out_.size() == 1) write();
  }

  void write() {
    ws_.text(true);
    ws_.async_write(net::buffer(out_.front()), [s = self()](beast::error_code ec, size_t n) {
      s->queued_bytes_ -= s->out_.front().size();
      s->out_.pop_front();
      if (ec) return s->fail();
      if (!s->out_.empty()) s->write();
    });
  }

  void fail() {
    if (closed_) return;
    closed_ = true;
    CloseSubscriptions();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(ws_).socket().close(ignored);
    self_hold_.reset();
  }

  websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  beast::flat_buffer in_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  std::shared_ptr<Server> rpc_;
  const EndpointOptions& options_;
  std::shared_ptr<Lifeline> lifeline_;
  std::shared_ptr<ConnCounter> counter_;
  std::deque<std::string> out_;
  std::atomic<size_t> queued_bytes_{0};
  bool closed_ = false;
  std::shared_ptr<WsSession> self_hold_;
};

}  // namespace

struct WsServer::Impl {
  std::shared_ptr<Server> rpc;
  EndpointOptions options;
  IoRunner io;
  std::unique_ptr<TcpListener> listener;
  SessionSet sessions;
};

WsServer::WsServer(std::shared_ptr<Server> rpc, EndpointOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->rpc = std::move(rpc);
  impl_->options = std::move(options);
}

WsServer::~WsServer() { Stop(); }

Result<std::string> WsServer::Start(const std::string& host, uint16_t port) {
  if (impl_->listener) return Err("WebSocket endpoint already running on " + endpoint_);
  auto* impl = impl_.get();
  auto listener = std::make_unique<TcpListener>(
      impl->io.Context(), impl->options.max_connections,
      [impl](tcp::socket socket, std::shared_ptr<ConnCounter> counter) {
        auto s = std::make_shared<WsSession>(std::move(socket), impl->rpc, impl->options,
                                             impl->io.GetLifeline(), std::move(counter));
        impl->sessions.Add(s);
        s->Run();
      });
  auto bound = ListenTcp(*listener, host, port);
  if (!bound) return std::unexpected(bound.error());
  impl_->listener = std::move(listener);
  impl_->io.Start();
  endpoint_ = *bound;
  return endpoint_;
}

void WsServer::Stop() {
  if (!impl_->listener) return;
  impl_->rpc->Stop();
  impl_->io.Stop();
  impl_->sessions.AbandonAll();
  impl_->listener.reset();
}

}  // namespace eth::rpc
