/*
 * Carries JSON messages as WebSocket text over a plain TCP connection. Connect resolves, connects
 * and shakes hands synchronously on the caller's thread, then starts one background thread that
 * runs ioc_. From then on reading, writing and closing happen in handlers on that thread, which is
 * why ws_, in_ and out_ are used without a mutex.
 */
#include <deque>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "ethlib/rpc/client.h"
#include "ethlib/rpc/json_text.h"
#include "ethlib/rpc/url.h"

namespace eth::rpc {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {

class WsClient : public StreamClient {
 public:
  WsClient() : ws_(ioc_) {}
  ~WsClient() override { Close(); }

  Status Connect(const Url& url, const DialOptions& options) {
    beast::error_code ec;
    tcp::resolver resolver(ioc_);
    auto results = resolver.resolve(url.host, url.port, ec);
    if (ec) return Err("dial " + url.host + ": " + ec.message());
    beast::get_lowest_layer(ws_).connect(results, ec);
    if (ec) return Err("dial " + url.host + ":" + url.port + ": " + ec.message());
    beast::get_lowest_layer(ws_).socket().set_option(tcp::no_delay(true), ec);
    auto headers = options.headers;
    ws_.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
      for (const auto& [k, v] : headers) req.set(k, v);
    }));
    ws_.read_message_max(128 * 1024 * 1024);
    websocket::response_type res;
    ws_.handshake(res, url.host + ":" + url.port, url.target, ec);
    if (ec) {
      std::string why = "websocket handshake: " + ec.message();
      return Err(why);
    }
    ws_.text(true);
    // The first read is started before the thread exists, so no other handler can be running yet.
    // The guard then keeps ioc_.run() from returning when there is nothing to do.
    read();
    guard_.emplace(ioc_.get_executor());
    thread_ = std::thread([this] { ioc_.run(); });
    return {};
  }

 protected:
  // Success means queued, not written. Only the message that finds the queue empty starts a write,
  // because the stream allows one write at a time; write() sends the rest in order.
  Status send(const json& message) override {
    net::post(ioc_, [this, text = Dump(message)]() mutable {
      out_.push_back(std::move(text));
      if (out_.size() == 1) write();
    });
    return {};
  }

  void shutdown() override {
    net::post(ioc_, [this] {
      beast::error_code ec;
      beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ec);
      beast::get_lowest_layer(ws_).socket().close(ec);
    });
    // Dropping the guard lets run() return once the posted close has made the pending operations
    // finish.
    guard_.reset();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }

 private:
  void read() {
    ws_.async_read(in_, [this](beast::error_code ec, size_t) {
      if (ec) return onDisconnect("connection closed: " + ec.message());
      auto parsed = ParseMessage(beast::buffers_to_string(in_.data()), 1024);
      // async_read appends to the buffer, so the old message must be removed first.
      in_.consume(in_.size());
      if (parsed) onMessage(*parsed);
      read();
    });
  }

  void write() {
    // The front string stays in the deque until the write completes, as the buffer only points to
    // it.
    ws_.async_write(net::buffer(out_.front()), [this](beast::error_code ec, size_t) {
      out_.pop_front();
      if (ec) {
        out_.clear();
        return;
      }
      if (!out_.empty()) write();
    });
  }

  net::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_;
  std::optional<net::executor_work_guard<net::io_context::executor_type>> guard_;
  std::thread thread_;
  std::deque<std::string> out_;
  beast::flat_buffer in_;
};

}  // namespace

Result<std::shared_ptr<Client>> DialWebsocket(const std::string& url, DialOptions options) {
  auto u = ParseUrl(url);
  if (!u) return std::unexpected(u.error());
  // ParseUrl accepts "wss" too, but this client has no TLS.
  if (u->scheme != "ws") return Err("no known transport for URL scheme \"" + u->scheme + "\"");
  auto c = std::make_shared<WsClient>();
  if (auto st = c->Connect(*u, options); !st) return std::unexpected(st.error());
  return std::shared_ptr<Client>(c);
}

}  // namespace eth::rpc
