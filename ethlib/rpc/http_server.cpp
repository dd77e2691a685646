#include "ethlib/rpc/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ethlib/rpc/session.h"

namespace eth::rpc {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

bool isJsonContentType(beast::string_view ct) {
  auto semi = ct.find(';');
  auto head = ct.substr(0, semi);
  std::string base(head.data(), head.size());
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base == "application/json" || base == "application/json-rpc" || base == "application/jsonrequest";
}

// headerValue keeps a value taken from a request safe to write back as a header.
std::string headerValue(beast::string_view v) {
  std::string out(v.data(), v.size());
  std::erase_if(out, [](char c) { return c == '\r' || c == '\n'; });
  return out;
}

// HttpSession serves one connection: requests in order, each answered before the next is read
// (pipelined requests wait in the read buffer). Answers are written as one gathered write of a
// head made by hand and the body; the idle deadline is one timer per connection that is
// re-armed only when it fires, so a request costs no timer operation.
class HttpSession : public Session {
 public:
  HttpSession(tcp::socket socket, SessionContext ctx)
      : Session(std::move(ctx)), socket_(std::move(socket)), idle_(socket_.get_executor()) {}

  void Run() {
    beast::error_code ec;
    socket_.set_option(tcp::no_delay(true), ec);
    lastActive_ = Clock::now();
    armIdle(Options().idle_timeout);
    readRequest();
  }
  // Abandon runs once the I/O thread has ended (see StreamSession::Abandon).
  void Abandon() override {
    close();
    busy_self_.reset();
  }

 private:
  using Clock = std::chrono::steady_clock;

  std::shared_ptr<HttpSession> self() { return std::static_pointer_cast<HttpSession>(shared_from_this()); }

  void armIdle(Clock::duration after) {
    idle_.expires_after(after);
    std::weak_ptr<HttpSession> weak = self();
    idle_.async_wait([weak](beast::error_code ec) {
      if (auto s = weak.lock(); s && !ec) s->onIdleCheck();
    });
  }

  // No deadline while a call runs: a slow method is not the peer's fault.
  void onIdleCheck() {
    if (closed_) return;
    const auto idleFor = Clock::now() - lastActive_;
    if (!busy_ && idleFor >= Options().idle_timeout) return close();
    armIdle(busy_ ? Clock::duration(Options().idle_timeout) : Options().idle_timeout - idleFor);
  }

  void readRequest() {
    parser_.emplace();
    parser_->body_limit(Options().max_message_bytes);
    parser_->header_limit(16 * 1024);
    http::async_read(socket_, buffer_, *parser_, [s = self()](beast::error_code ec, size_t) { s->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      version_ = parser_->get().version();
      return reply(http::status::payload_too_large, "content length too large\n", false);
    }
    if (ec) return close();
    lastActive_ = Clock::now();
    req_ = parser_->release();
    version_ = req_.version();
    origin_ = headerValue(req_[http::field::origin]);
    keep_alive_ = req_.keep_alive();
    if (!OriginAllowed(Options().origins, origin_)) {
      origin_.clear();  // no CORS headers for a refused origin
      return reply(http::status::forbidden, "origin not allowed\n", keep_alive_);
    }
    switch (req_.method()) {
      case http::verb::options: return preflight();
      case http::verb::get:
      case http::verb::head: return reply(http::status::ok, "", keep_alive_);
      case http::verb::post: break;
      default: return reply(http::status::method_not_allowed, "method not allowed\n", keep_alive_);
    }
    if (!isJsonContentType(req_[http::field::content_type])) {
      return reply(http::status::unsupported_media_type,
                   "invalid content type, only application/json is supported\n", keep_alive_);
    }
    // The session owns itself until the answer is back, and the pool holds it only weakly, so a
    // stopped endpoint never sees a late answer.
    busy_ = true;
    busy_self_ = self();
    Dispatch(busy_self_, req_.body(), true, [](HttpSession& s, std::string body) {
      s.busy_ = false;
      s.busy_self_.reset();
      s.reply(http::status::ok, std::move(body), s.keep_alive_, "application/json");
    });
  }

  void preflight() {
    auto asked = req_[http::field::access_control_request_headers];
    std::string extra = "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\nAccess-Control-Allow-Headers: ";
    extra += asked.empty() ? std::string("Content-Type") : headerValue(asked);
    extra += "\r\nAccess-Control-Max-Age: 600\r\n";
    reply(http::status::no_content, "", keep_alive_, nullptr, extra);
  }

  // reply writes the status, the headers and the body (none for 204, whose head has no length).
  void reply(http::status status, std::string body, bool keep_alive,
             const char* content_type = "text/plain; charset=utf-8", std::string_view extra = {}) {
    head_.clear();
    head_ += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    head_ += std::to_string(unsigned(status));
    head_ += ' ';
    const auto reason = http::obsolete_reason(status);
    head_.append(reason.data(), reason.size());
    head_ += "\r\n";
    if (status != http::status::no_content) {
      head_ += "Content-Type: ";
      head_ += content_type;
      head_ += "\r\nContent-Length: ";
      head_ += std::to_string(body.size());
      head_ += "\r\n";
    }
    if (!origin_.empty()) {
      head_ += "Access-Control-Allow-Origin: ";
      head_ += origin_;
      head_ += "\r\nVary: Origin\r\n";
    }
    head_ += extra;
    if (!keep_alive) head_ += "Connection: close\r\n";
    else if (version_ == 10) head_ += "Connection: keep-alive\r\n";
    head_ += "\r\n";
    body_ = std::move(body);
    std::array<net::const_buffer, 2> out{net::buffer(head_), net::buffer(body_)};
    net::async_write(socket_, out, [s = self(), keep_alive](beast::error_code ec, size_t) {
      if (ec || !keep_alive) return s->close();
      s->lastActive_ = Clock::now();
      s->readRequest();
    });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
    idle_.cancel();
  }

  tcp::socket socket_;
  net::steady_timer idle_;
  Clock::time_point lastActive_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> req_;
  std::string head_;
  std::string body_;
  std::string origin_;
  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool busy_ = false;
  bool closed_ = false;
  std::shared_ptr<HttpSession> busy_self_;
};

}  // namespace

struct HttpServer::Impl : EndpointCore<tcp> {
  using EndpointCore::EndpointCore;
};

HttpServer::HttpServer(std::shared_ptr<Server> rpc, EndpointOptions options)
    : impl_(std::make_shared<Impl>(std::move(rpc), std::move(options))) {}

HttpServer::~HttpServer() { Stop(); }

Result<std::string> HttpServer::Start(const std::string& host, uint16_t port) {
  if (impl_->Running()) return Err("HTTP endpoint already running on " + endpoint_);
  auto bound = impl_->Listen<HttpSession>([&](TcpListener& l) { return ListenTcp(l, host, port); });
  if (bound) endpoint_ = *bound;
  return bound;
}

void HttpServer::Stop() { impl_->Stop(); }

}  // namespace eth::rpc
