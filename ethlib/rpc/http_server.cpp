#include "ethlib/rpc/http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ethlib/rpc/session.h"

namespace eth::rpc {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

bool isJsonContentType(std::string_view ct) {
  auto semi = ct.find(';');
  std::string base(ct.substr(0, semi));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (auto& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return base == "application/json" || base == "application/json-rpc" || base == "application/jsonrequest";
}

class HttpSession : public Session {
 public:
  HttpSession(tcp::socket socket, SessionContext ctx) : Session(std::move(ctx)), stream_(std::move(socket)) {}

  void Run() { readRequest(); }
  void Abandon() override { busy_self_.reset(); }

 private:
  std::shared_ptr<HttpSession> self() { return std::static_pointer_cast<HttpSession>(shared_from_this()); }

  void readRequest() {
    parser_.emplace();
    parser_->body_limit(Options().max_message_bytes);
    parser_->header_limit(16 * 1024);
    stream_.expires_after(Options().idle_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [s = self()](beast::error_code ec, size_t) { s->onRead(ec); });
  }

  void onRead(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      return reply(http::status::payload_too_large, "content length too large\n", false);
    }
    if (ec) return close();
    req_ = parser_->release();
    origin_ = std::string(req_[http::field::origin]);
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
    if (!isJsonContentType(std::string(req_[http::field::content_type]))) {
      return reply(http::status::unsupported_media_type,
                   "invalid content type, only application/json is supported\n", keep_alive_);
    }
    // No deadline while the call runs: a slow method is not the peer's fault. The session owns
    // itself until the answer is back, and the pool holds it only weakly, so a stopped endpoint
    // never sees a late answer.
    stream_.expires_never();
    busy_self_ = self();
    Dispatch(busy_self_, req_.body(), true, [](HttpSession& s, std::string body) {
      s.busy_self_.reset();
      s.reply(http::status::ok, std::move(body), s.keep_alive_, "application/json");
    });
  }

  void preflight() {
    res_.emplace(http::status::no_content, req_.version());
    res_->set(http::field::access_control_allow_methods, "POST, GET, OPTIONS");
    auto headers = req_[http::field::access_control_request_headers];
    res_->set(http::field::access_control_allow_headers, headers.empty() ? "Content-Type" : headers);
    res_->set(http::field::access_control_max_age, "600");
    send(keep_alive_);
  }

  void reply(http::status status, std::string body, bool keep_alive,
             const char* content_type = "text/plain; charset=utf-8") {
    res_.emplace(status, req_.version() ? req_.version() : 11);
    res_->set(http::field::content_type, content_type);
    res_->body() = std::move(body);
    send(keep_alive);
  }

  void send(bool keep_alive) {
    if (!origin_.empty()) {
      res_->set(http::field::access_control_allow_origin, origin_);
      res_->set(http::field::vary, "Origin");
    }
    res_->keep_alive(keep_alive);
    res_->prepare_payload();
    stream_.expires_after(Options().idle_timeout);
    http::async_write(stream_, *res_, [s = self(), keep_alive](beast::error_code ec, size_t) {
      if (ec || !keep_alive) return s->close();
      s->readRequest();
    });
  }

  void close() {
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.socket().close(ec);
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::request<http::string_body> req_;
  std::optional<http::response<http::string_body>> res_;
  std::string origin_;
  bool keep_alive_ = true;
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
