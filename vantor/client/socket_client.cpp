/*
 * Opens a tcp or unix stream socket to a server and exchanges requests and responses over it.
 * DialSocket splits the address, picks the dialer, sets the timeouts and hands the descriptor to a
 * socketClient, which owns it from then on. Messages leave through a buffered writer and arrive
 * through a buffered reader, both built on one fdStream. Responses are matched to requests by
 * order alone, and an exchange ends with the response to a flush request. No lock guards the
 * buffers, so calls on one client must not overlap.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vantor/client/client.h"
#include "vantor/types/messages.h"
#include "wire/buffered.h"
#include "wire/message.h"

namespace orvane::client {

namespace {

std::string errnoText(int e) { return std::strerror(e); }

eth::Result<int> dialUnix(const std::string& path) {
  sockaddr_un sa{};
  // The >= keeps one byte for the terminating zero, which the zeroed struct supplies. With Linux's
  // 108-byte sun_path the longest accepted path is 107 bytes.
  if (path.size() >= sizeof(sa.sun_path)) return eth::Err("dial unix " + path + ": path too long");
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return eth::Err("dial unix " + path + ": " + errnoText(errno));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
    // Saved first because close may overwrite errno.
    int e = errno;
    ::close(fd);
    return eth::Err("dial unix " + path + ": " + errnoText(e));
  }
  return fd;
}

eth::Result<int> dialTCP(const std::string& hostPort) {
  auto parts = SplitHostPort(hostPort);
  if (!parts) return eth::Err("dial tcp " + hostPort + ": " + parts.error().what());
  const auto& [host, port] = *parts;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  // An empty host, as in ":46658", dials localhost. The zeroed hints leave the address family
  // open, so both IPv4 and IPv6 results may come back.
  if (int rc = getaddrinfo(host.empty() ? "localhost" : host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return eth::Err("dial tcp " + hostPort + ": " + gai_strerror(rc));
  }
  int lastErr = 0;
  // Tries the addresses in the order given and keeps the first that connects. If none does, the
  // error reports the errno of the last attempt.
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
      freeaddrinfo(res);
      // Without TCP_NODELAY a small request could wait for the acknowledgement of an earlier
      // write.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      return fd;
    }
    lastErr = errno;
    ::close(fd);
  }
  freeaddrinfo(res);
  return eth::Err("dial tcp " + hostPort + ": " + errnoText(lastErr));
}

// Borrows the descriptor: it never closes it, so the owning socketClient must outlive its use.
class fdStream : public wire::Reader, public wire::Writer {
 public:
  explicit fdStream(int fd) : fd_(fd) {}
  eth::Result<size_t> Read(uint8_t* dst, size_t size) override {
    for (;;) {
      ssize_t n = ::recv(fd_, dst, size, 0);
      // A result of 0 means the peer ended the stream; it is passed on as a size, not as an error.
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      // The socket is blocking, so this errno means that the receive timeout set in DialSocket ran
      // out.
      if (errno == EAGAIN || errno == EWOULDBLOCK) return eth::Err("read: timed out waiting for the response");
      return eth::Err("read: " + errnoText(errno));
    }
  }
  eth::Status Write(const uint8_t* src, size_t size) override {
    while (size > 0) {
      // send may take only part of the data: if 1000 of 4096 bytes go out, the loop continues with
      // the other 3096. MSG_NOSIGNAL turns a broken connection into an error return instead of a
      // SIGPIPE that would end the process.
      ssize_t n = ::send(fd_, src, size, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return eth::Err("write: " + errnoText(errno));
      }
      src += n;
      size -= static_cast<size_t>(n);
    }
    return {};
  }

 private:
  int fd_;
};

class socketClient : public Client {
 public:
  explicit socketClient(int fd) : fd_(fd), stream_(fd), reader_(stream_, 4096), writer_(stream_, 4096) {}
  ~socketClient() override { ::close(fd_); }

  // Follows the request with a flush unless it is a flush itself, so one call reads two responses
  // or one. An exception response is handed back like any other, not turned into an error.
  eth::Result<types::Response> Call(const types::Request& req) override {
    const bool isFlush = req.value_case() == types::Request::kFlush;
    if (auto st = wire::WriteMessage(req, writer_); !st) return std::unexpected(st.error());
    if (!isFlush) {
      if (auto st = wire::WriteMessage(types::ToRequestFlush(), writer_); !st) return std::unexpected(st.error());
    }
    if (auto st = writer_.Flush(); !st) return std::unexpected(st.error());
    types::Response res;
    if (auto st = wire::ReadMessage(reader_, res); !st) return std::unexpected(readError(st.error()));
    // The flush response must be consumed even though it is dropped, or the next call would take
    // it for its own answer.
    if (!isFlush) {
      types::Response flushed;
      if (auto st = wire::ReadMessage(reader_, flushed); !st) return std::unexpected(readError(st.error()));
      if (flushed.value_case() != types::Response::kFlush) {
        return eth::Err("protocol error: expected the flush response, got another response");
      }
    }
    return res;
  }

  // Sends the whole batch with a single flush at the end: three requests mean four messages out
  // and four responses in. An empty batch still makes the flush round trip.
  eth::Result<std::vector<types::Response>> CallAll(const std::vector<types::Request>& reqs) override {
    for (const auto& req : reqs) {
      if (auto st = wire::WriteMessage(req, writer_); !st) return std::unexpected(st.error());
    }
    if (auto st = wire::WriteMessage(types::ToRequestFlush(), writer_); !st) return std::unexpected(st.error());
    if (auto st = writer_.Flush(); !st) return std::unexpected(st.error());
    // Sized up front so that response i lands in the slot of reqs[i].
    std::vector<types::Response> out(reqs.size());
    for (auto& res : out) {
      if (auto st = wire::ReadMessage(reader_, res); !st) return std::unexpected(readError(st.error()));
    }
    types::Response flushed;
    if (auto st = wire::ReadMessage(reader_, flushed); !st) return std::unexpected(readError(st.error()));
    if (flushed.value_case() != types::Response::kFlush) {
      return eth::Err("protocol error: expected the flush response, got another response");
    }
    return out;
  }

 private:
  static eth::Error readError(const eth::Error& e) {
    if (wire::IsEOF(e)) return eth::Error("read: the server closed the connection");
    return eth::Error("read: " + e.what());
  }
  int fd_;
  fdStream stream_;
  wire::BufferedReader reader_;
  wire::BufferedWriter writer_;
};

}  // namespace

// Splits at the last colon, so the colons of an IPv6 host stay in the host: "[::1]:46658" gives
// "::1" and "46658".
eth::Result<std::pair<std::string, std::string>> SplitHostPort(const std::string& hostPort) {
  const size_t colon = hostPort.rfind(':');
  if (colon == std::string::npos) return eth::Err("missing port");
  std::string host = hostPort.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  return std::make_pair(std::move(host), hostPort.substr(colon + 1));
}

// Fallback for clients without batching: one full Call per request, in order. The first failure
// ends the loop and discards the responses already gathered.
eth::Result<std::vector<types::Response>> Client::CallAll(const std::vector<types::Request>& reqs) {
  std::vector<types::Response> out;
  out.reserve(reqs.size());
  for (const auto& req : reqs) {
    auto res = Call(req);
    if (!res) return std::unexpected(res.error());
    out.push_back(std::move(*res));
  }
  return out;
}

eth::Result<std::unique_ptr<Client>> DialSocket(const std::string& address, std::chrono::seconds timeout) {
  const size_t sep = address.find("://");
  if (sep == std::string::npos) return eth::Err("invalid address " + address + ": expected tcp://host:port or unix://path");
  const std::string proto = address.substr(0, sep), where = address.substr(sep + 3);
  // Starts as the error for an unmatched protocol; a known one overwrites it with the dialer's
  // result.
  eth::Result<int> fd = eth::Err("unknown network " + proto);
  if (proto == "unix") fd = dialUnix(where);
  if (proto == "tcp") fd = dialTCP(where);
  if (!fd) return std::unexpected(fd.error());
  // Each timeout limits a single recv or send, not a whole Call. Zero means waiting without limit.
  timeval tv{static_cast<time_t>(timeout.count()), 0};
  ::setsockopt(*fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  ::setsockopt(*fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
  return std::unique_ptr<Client>(new socketClient(*fd));
}

}  // namespace orvane::client
