#pragma once
// Raw socket helpers for tests of the endpoints: what a misbehaving peer would send.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace eth::rpc::testing {

struct RawResponse {
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  bool ok = false;  // a response was read at all
};

// SplitHostPort takes "host:port" as the endpoints report it.
inline std::pair<std::string, std::string> SplitHostPort(const std::string& ep) {
  auto c = ep.rfind(':');
  return {ep.substr(0, c), ep.substr(c + 1)};
}

inline RawResponse RawHttp(const std::string& endpoint, boost::beast::http::verb verb, const std::string& body,
                           std::map<std::string, std::string> headers = {{"Content-Type", "application/json"}}) {
  namespace http = boost::beast::http;
  boost::asio::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  auto [host, port] = SplitHostPort(endpoint);
  boost::asio::ip::tcp::resolver resolver(ioc);
  boost::beast::error_code ec;
  stream.connect(resolver.resolve(host, port), ec);
  RawResponse out;
  if (ec) return out;
  http::request<http::string_body> req{verb, "/", 11};
  req.set(http::field::host, host);
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  req.prepare_payload();
  http::write(stream, req, ec);
  boost::beast::flat_buffer buf;
  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  http::read(stream, buf, parser, ec);
  if (ec) return out;
  auto res = parser.release();
  out.ok = true;
  out.status = res.result_int();
  for (auto& f : res) out.headers[std::string(f.name_string())] = std::string(f.value());
  out.body = res.body();
  return out;
}

// UnixFd is a blocking Unix-socket connection with a receive timeout.
struct UnixFd {
  int fd = -1;
  explicit UnixFd(const std::string& path, int timeout_ms = 5000) {
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ::close(fd);
      fd = -1;
      return;
    }
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  }
  ~UnixFd() {
    if (fd >= 0) ::close(fd);
  }
  bool Send(const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return false;
      off += size_t(n);
    }
    return true;
  }
  // ReadLine reads up to a newline; empty on end of stream or timeout.
  std::string ReadLine() {
    std::string out;
    char c;
    while (::recv(fd, &c, 1, 0) == 1) {
      if (c == '\n') return out;
      out.push_back(c);
    }
    return out;
  }
  // AtEof reports whether the peer has closed (reads drain until end of stream or timeout).
  bool AtEof() {
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }
};

}  // namespace eth::rpc::testing
