/*
 * Turns a method name and named arguments into an HTTP POST with a form-encoded body, and turns
 * the JSON-RPC answer back into a value or an error. Call encodes the arguments, post carries the
 * exchange, and UnmarshalResponseBytes judges the body; the HTTP status is not consulted. post
 * takes a connection from the idle pool or dials one, and offers it to the pool after an answer
 * that allows keep-alive. A connection belongs to one call at a time, so mu_ guards just the pool,
 * not the network traffic.
 */
#include "rpc/lib/client/uri_client.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "common/process.h"
#include "ethlib/common/hex.h"
#include "rpc/lib/types/rpc_response.h"

namespace orvane::rpcclient {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;

namespace detail {

// URIConn is one HTTP connection to the endpoint. Connecting runs on its own I/O context with a
// deadline; an exchange then drives the socket directly (poll with the time left, then send or
// receive), which costs a call no event-loop registration or timer of its own.
class URIConn {
 public:
  virtual ~URIConn() = default;
  // Exchange sends the request text and reads the answer into parser within timeout; an answer
  // that declares more than bodyLimit bytes is refused before its body is read (the parser
  // bounds the others).
  virtual beast::error_code Exchange(std::string_view request, http::response_parser<http::string_body>& parser,
                                     std::chrono::milliseconds timeout, uint64_t bodyLimit) = 0;
};

}  // namespace detail

namespace {

// waitFor waits until fd is ready for events or the deadline passes.
beast::error_code waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounded up so that a remainder such as 0.4 ms waits 1 ms; rounding down would give 0 and
    // report a timeout early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return beast::error::timeout;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 1 << 30)));
    if (n > 0) return {};
    if (n < 0 && errno != EINTR) return {errno, boost::system::system_category()};
  }
}

// Connect must succeed before Exchange is called, as it leaves the socket non-blocking, which the
// waits in Exchange depend on. After a failed Exchange the object is to be dropped, since part of
// an answer may remain unread.
template <class Protocol>
class StreamConn : public detail::URIConn {
 public:
  StreamConn() : stream_(ioc_) {}

  template <class Endpoints>
  beast::error_code Connect(const Endpoints& endpoints, std::chrono::milliseconds timeout) {
    beast::error_code result = net::error::would_block;
    stream_.expires_after(timeout);
    if constexpr (std::is_same_v<Endpoints, typename Protocol::endpoint>) {
      stream_.async_connect(endpoints, [&](beast::error_code ec) { result = ec; });
    } else {
      stream_.async_connect(endpoints, [&](beast::error_code ec, auto) { result = ec; });
    }
    ioc_.restart();
    // Blocks until the connect handler has run, so result outlives the handler that refers to it.
    ioc_.run();
    stream_.expires_never();
    if (!result) stream_.socket().non_blocking(true, result);
    return result;
  }

  beast::error_code Exchange(std::string_view request, http::response_parser<http::string_body>& parser,
                             std::chrono::milliseconds timeout, uint64_t bodyLimit) override {
    // One deadline covers sending and receiving together: with a 2000 ms timeout, 500 ms spent
    // sending leaves 1500 ms for the answer.
    const auto deadline = Clock::now() + timeout;
    const int fd = stream_.socket().native_handle();
    for (size_t off = 0; off < request.size();) {
      // MSG_NOSIGNAL makes a closed peer show up as EPIPE instead of a signal that would by
      // default end the process.
      const ssize_t n = ::send(fd, request.data() + off, request.size() - off, MSG_NOSIGNAL);
      if (n > 0) {
        off += static_cast<size_t>(n);
      } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (auto ec = waitFor(fd, POLLOUT, deadline)) return ec;
      } else if (errno != EINTR) {
        return {errno, boost::system::system_category()};
      }
    }
    // The parser reads only the header until the declared length is judged: told to read on
    // eagerly, it goes straight into the body after the header and sizes its buffer to the
    // declared length, dropping its own body-limit error on the way.
    parser.eager(false);
    bool lengthJudged = false;
    for (;;) {
      if (buffer_.size() > 0) {
        beast::error_code ec;
        const size_t used = parser.put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec && ec != http::error::need_more) return ec;
        if (!lengthJudged && parser.is_header_done()) {
          lengthJudged = true;
          // An answer without a declared length, a chunked one for instance, passes here and is
          // left to the parser's body_limit.
          if (auto len = parser.content_length(); len && *len > bodyLimit) return http::error::body_limit;
          parser.eager(true);
        }
        if (parser.is_done()) return {};
        // Header and body may arrive in one recv. The header pass stops before the body, so the
        // rest is parsed at once; polling instead could wait until the deadline for bytes that are
        // already here.
        if (!ec && used > 0 && buffer_.size() > 0) continue;
      }
      if (auto ec = waitFor(fd, POLLIN, deadline)) return ec;
      auto room = buffer_.prepare(16 * 1024);
      const ssize_t n = ::recv(fd, room.data(), room.size(), 0);
      if (n > 0) {
        buffer_.commit(static_cast<size_t>(n));
      } else if (n == 0) {
        if (!parser.got_some() && buffer_.size() == 0) return http::error::end_of_stream;
        beast::error_code ec;
        // Without a length or chunking the body ends where the connection does, so a close can
        // complete the answer; put_eof tells that apart from a cut-off one.
        parser.put_eof(ec);
        if (ec) return ec;
        return parser.is_done() ? beast::error_code{} : beast::error_code(http::error::partial_message);
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return {errno, boost::system::system_category()};
      }
    }
  }

 private:
  // Declared before stream_, which is built on it and must be destroyed first.
  net::io_context ioc_;
  beast::basic_stream<Protocol> stream_;
  beast::flat_buffer buffer_;
};

using TcpConn = StreamConn<net::ip::tcp>;
using UnixConn = StreamConn<net::local::stream_protocol>;

std::string queryEscape(std::string_view s) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps bytes from 0x80 up non-negative, for isalnum and as indexes into kDigits.
  // The text "a b" with its quotes becomes %22a+b%22.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(char(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    }
  }
  return out;
}

// splitHostPort splits "host:port", "[v6]:port" included.
bool splitHostPort(const std::string& addr, std::string& host, std::string& port) {
  // The last colon separates the port, so [::1]:80 gives ::1 and 80 once the brackets are off.
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  host = addr.substr(0, colon);
  port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return !port.empty();
}

std::string upperHexOf(eth::BytesView b) {
  std::string h = eth::Hex(b);
  std::transform(h.begin(), h.end(), h.begin(), [](unsigned char c) { return std::toupper(c); });
  return h;
}

}  // namespace

std::string ArgText(const Arg& arg) {
  if (const auto* b = std::get_if<eth::Bytes>(&arg)) return "0x" + upperHexOf(*b);
  return std::get<nlohmann::json>(arg).dump();
}

eth::Result<std::string> ArgsToURLValues(const Args& args) {
  std::string body;
  // The map iterates in name order, so equal arguments give equal bodies: height 5 and prove true
  // become height=5&prove=true.
  for (const auto& [name, value] : args) {
    std::string text;
    // dump throws on strings that are not valid UTF-8; the failure becomes an error before a
    // connection is used.
    try {
      text = ArgText(value);
    } catch (const nlohmann::json::exception& e) {
      return eth::Err(std::string("json: ") + e.what());
    }
    if (!body.empty()) body += '&';
    body += queryEscape(name) + "=" + queryEscape(text);
  }
  return body;
}

eth::Result<nlohmann::json> UnmarshalResponseBytes(std::string_view body) {
  auto r = rpctypes::UnmarshalRPCResponse(body);
  if (!r) return eth::Err("Error unmarshalling rpc response: " + r.error().message);
  if (!r->Error.empty()) return eth::Err("Response error: " + r->Error);
  // No result (or null) counts as success with an empty holder.
  return r->Result.value_or(nlohmann::json());
}

URIClient::URIClient(std::string network, std::string dialAddress, URIClientOptions options)
    : network_(std::move(network)), dialAddress_(std::move(dialAddress)), options_(options) {
  host_ = dialAddress_;
  // Affects the Host header and error texts; dialing uses dialAddress_. A socket path /tmp/a.sock
  // becomes .tmp.a.sock, which has no slash to be read as the start of a URL path.
  std::replace(host_.begin(), host_.end(), '/', '.');
  address_ = "http://" + host_;
}

URIClient::~URIClient() = default;

std::shared_ptr<URIClient> NewURIClient(const std::string& remote, URIClientOptions options) {
  auto sep = remote.find("://");
  if (sep == std::string::npos)
    common::PanicSanity(common::Fmt(
        "Expected fully formed listening address, including the tcp:// or unix:// prefix, given %s",
        remote.c_str()));
  return std::shared_ptr<URIClient>(
      new URIClient(remote.substr(0, sep), remote.substr(sep + 3), options));
}

std::unique_ptr<detail::URIConn> URIClient::takeIdle() {
  std::lock_guard lock(mu_);
  if (idle_.empty()) return nullptr;
  auto conn = std::move(idle_.back());
  idle_.pop_back();
  return conn;
}

void URIClient::keepIdle(std::unique_ptr<detail::URIConn> conn) {
  std::lock_guard lock(mu_);
  // With the pool full, conn is destroyed instead of kept, which closes the socket.
  if (idle_.size() < options_.maxIdleConns) idle_.push_back(std::move(conn));
}

eth::Result<std::string> URIClient::post(const std::string& method, const std::string& body) {
  const std::string url = address_ + "/" + method;
  auto fail = [&](const std::string& what) { return eth::Err("Post " + url + ": " + what); };
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Only the first attempt may use the pool, so the retry cannot meet another stale connection,
    // and a failure on a new connection is final.
    std::unique_ptr<detail::URIConn> conn = attempt == 0 ? takeIdle() : nullptr;
    const bool reused = conn != nullptr;
    if (!conn) {
      beast::error_code ec;
      if (network_ == "tcp") {
        std::string host, port;
        if (!splitHostPort(dialAddress_, host, port))
          return fail("dial tcp " + dialAddress_ + ": missing port in address");
        net::io_context resolveCtx;
        net::ip::tcp::resolver resolver(resolveCtx);
        auto endpoints = resolver.resolve(host, port, ec);
        if (ec) return fail("dial tcp " + dialAddress_ + ": " + ec.message());
        auto c = std::make_unique<TcpConn>();
        ec = c->Connect(endpoints, options_.dialTimeout);
        conn = std::move(c);
      } else if (network_ == "unix") {
        auto c = std::make_unique<UnixConn>();
        ec = c->Connect(net::local::stream_protocol::endpoint(dialAddress_), options_.dialTimeout);
        conn = std::move(c);
      } else {
        return fail("dial " + network_ + ": unknown network " + network_);
      }
      if (ec) return fail("dial " + network_ + " " + dialAddress_ + ": " + ec.message());
    }
    std::string req;
    req.reserve(160 + host_.size() + method.size() + body.size());
    req.append("POST /").append(method).append(" HTTP/1.1\r\nHost: ").append(host_);
    req.append("\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: ");
    req.append(std::to_string(body.size())).append("\r\n\r\n").append(body);
    http::response_parser<http::string_body> parser;
    parser.body_limit(options_.maxAnswerBytes);
    parser.header_limit(64 * 1024);
    // Each attempt has a fresh parser and the full callTimeout. The got_some test below limits the
    // retry to a reused connection that delivered no byte of an answer.
    beast::error_code ec = conn->Exchange(req, parser, options_.callTimeout, options_.maxAnswerBytes);
    // The peer may have dropped a kept-alive connection while it sat idle: try once afresh.
    if (ec && reused && !parser.got_some()) continue;
    if (ec) return fail(ec.message());
    // Reached only once the parser is done, so the next exchange does not begin in the middle of
    // this answer. A connection that is not kept closes when conn goes out of scope.
    if (parser.get().keep_alive()) keepIdle(std::move(conn));
    return std::move(parser.get().body());
  }
  return fail("connection closed");
}

eth::Result<nlohmann::json> URIClient::Call(const std::string& method, const Args& args) {
  auto values = ArgsToURLValues(args);
  if (!values) return std::unexpected(values.error());
  auto body = post(method, *values);
  if (!body) return std::unexpected(body.error());
  return UnmarshalResponseBytes(*body);
}

}  // namespace orvane::rpcclient
