/*
 * Sends each JSON-RPC message as an HTTP POST and blocks the caller until the reply body is read
 * and parsed. One mutex covers the whole exchange, so concurrent calls queue, and the stream, its
 * read buffer and the closed flag need no other locking. The connection is opened on first use,
 * kept while the server permits it, and dropped on a transport error so that the next request
 * dials again.
 */
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ethlib/rpc/client.h"
#include "ethlib/rpc/json_text.h"
#include "ethlib/rpc/url.h"

namespace eth::rpc {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// HttpClient keeps one keep-alive connection and sends one request at a time over it.
class HttpClient : public Client {
 public:
  HttpClient(Url url, DialOptions options) : url_(std::move(url)), options_(std::move(options)) {}
  ~HttpClient() override { Close(); }

  // Takes the mutex that exchange holds, so it waits for a running request to finish; later
  // exchanges are refused.
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    disconnect();
  }

 protected:
  RpcResult<json> exchange(const json& message, NotifyFn) override {
    std::lock_guard lock(mu_);
    if (closed_) return RpcErr(kClientError, "client is closed");
    std::string body = Dump(message);
    // A kept-alive connection may have been closed by the server meanwhile: retry once afresh.
    for (int attempt = 0; attempt < 2; ++attempt) {
      // Must be read before roundTrip, which creates the stream itself. A failure on a connection
      // dialled in this same attempt is final and returned as it is.
      bool reused = stream_ != nullptr;
      auto r = roundTrip(body);
      if (r || !reused) return r;
    }
    return RpcErr(kClientError, "connection failed");
  }

 private:
  RpcResult<json> roundTrip(const std::string& body) {
    beast::error_code ec;
    if (!stream_) {
      tcp::resolver resolver(ioc_);
      auto results = resolver.resolve(url_.host, url_.port, ec);
      if (ec) return RpcErr(kClientError, "dial " + url_.host + ": " + ec.message());
      stream_ = std::make_unique<beast::tcp_stream>(ioc_);
      stream_->connect(results, ec);
      if (ec) {
        // stream_ is already set here; leaving it would make the next request take an unconnected
        // stream for a live one.
        disconnect();
        return RpcErr(kClientError, "dial " + url_.host + ":" + url_.port + ": " + ec.message());
      }
      stream_->socket().set_option(tcp::no_delay(true), ec);
    }
    http::request<http::string_body> req{http::verb::post, url_.target, 11};
    req.set(http::field::host, url_.host);
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json");
    for (const auto& [k, v] : options_.headers) req.set(k, v);
    req.keep_alive(true);
    req.body() = body;
    // Sets Content-Length from the body, so it has to follow the body assignment.
    req.prepare_payload();
    http::write(*stream_, req, ec);
    if (ec) {
      disconnect();
      return RpcErr(kClientError, "write: " + ec.message());
    }
    http::response_parser<http::string_body> parser;
    parser.body_limit(128 * 1024 * 1024);
    // The header comes first on its own: reading the whole message at once goes straight into
    // the body and sizes its buffer to the declared length before the limit is applied.
    http::read_header(*stream_, buffer_, parser, ec);
    if (!ec) http::read(*stream_, buffer_, parser, ec);
    if (ec) {
      disconnect();
      return RpcErr(kClientError, "read: " + ec.message());
    }
    auto res = parser.release();
    // res owns its body, so the lines below can still use it after the connection and the buffer
    // are gone.
    if (!res.keep_alive()) disconnect();
    if (res.result() != http::status::ok) {
      return RpcErr(kClientError, std::to_string(res.result_int()) + " " + std::string(res.reason()) +
                                      ": " + res.body());
    }
    // A 200 with no body gives a null value instead of a parse error.
    if (res.body().empty()) return json();
    // Replies may nest up to 1024 levels, where ParseMessage's default is 128.
    auto parsed = ParseMessage(res.body(), 1024);
    if (!parsed) return RpcErr(kClientError, parsed.error().message);
    return *parsed;
  }

  void disconnect() {
    if (!stream_) return;
    beast::error_code ec;
    stream_->socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.reset();
    // Bytes left over from the old connection would otherwise be read as the start of the next
    // response.
    buffer_.clear();
  }

  Url url_;
  DialOptions options_;
  std::mutex mu_;
  net::io_context ioc_;
  std::unique_ptr<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
  bool closed_ = false;
};

}  // namespace

Result<std::shared_ptr<Client>> DialHTTP(const std::string& url, DialOptions options) {
  auto u = ParseUrl(url);
  if (!u) return std::unexpected(u.error());
  if (u->scheme != "http") return Err("no known transport for URL scheme \"" + u->scheme + "\"");
  return std::shared_ptr<Client>(std::make_shared<HttpClient>(std::move(*u), std::move(options)));
}

}  // namespace eth::rpc
