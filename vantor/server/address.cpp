/*
 * Turns a network kind and a location into a listening socket and accepts connections from it.
 * Listen picks the tcp or unix helper, and each helper closes its descriptor on failure, so a
 * Listener is built only around a socket that is already listening. Close and Accept may run on
 * different threads and share closed_: Close sets it before waking Accept, which reads it to
 * choose its error.
 */
#include "vantor/server/address.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace orvane::server {

std::pair<std::string, std::string> SplitAddress(std::string_view address) {
  const size_t pos = address.find("://");
  if (pos == std::string_view::npos) return {"", std::string(address)};
  return {std::string(address.substr(0, pos)), std::string(address.substr(pos + 3))};
}

std::string ErrnoText(int err) {
  std::string text = std::strerror(err);
  // The cast matters because tolower is undefined for negative char values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

namespace {

// op names the step that failed, such as lookup, bind or listen.
eth::Error listenError(const std::string& proto, const std::string& addr, const char* op,
                       const std::string& cause) {
  return eth::Error("listen " + proto + " " + addr + ": " + op + ": " + cause);
}

// Splits "host:port" and "[v6host]:port".
bool splitHostPort(const std::string& addr, std::string& host, std::string& port) {
  // The last colon separates the port, so "[::1]:0" gives "::1" and "0". Brackets are removed
  // because getaddrinfo expects the bare address.
  const size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return false;
  host = addr.substr(0, colon);
  port = addr.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // An empty port counts as missing, while "0" passes and lets the system choose.
  return !port.empty();
}

// The numeric flags avoid name lookups. A colon in the host marks IPv6, which gets its brackets
// back: "::" with port 46658 becomes "[::]:46658". A failed conversion yields an empty string.
std::string sockaddrText(const sockaddr_storage& ss) {
  char host[NI_MAXHOST], port[NI_MAXSERV];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&ss), sizeof(ss), host, sizeof(host), port,
                  sizeof(port), NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return "";
  }
  std::string h = host;
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return h + ":" + port;
}

eth::Result<int> listenTCP(const std::string& addr, std::string& bound) {
  std::string host, port;
  if (!splitHostPort(addr, host, port)) return std::unexpected(listenError("tcp", addr, "address", "missing port in address"));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // AI_PASSIVE together with a null host yields the wildcard address, so ":46658" listens on all
  // interfaces. AI_NUMERICSERV rejects service names such as "http".
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return std::unexpected(listenError("tcp", addr, "lookup", gai_strerror(rc)));
  }
  // Only the first lookup result is used, so a name with several addresses is bound on just one.
  int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
  if (fd < 0) {
    int e = errno;
    freeaddrinfo(res);
    return std::unexpected(listenError("tcp", addr, "socket", ErrnoText(e)));
  }
  // Lets a restarted server bind its port while old connections still linger in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  const char* op = "bind";
  int rc = ::bind(fd, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (rc == 0) {
    op = "listen";
    rc = ::listen(fd, SOMAXCONN);
  }
  if (rc != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(listenError("tcp", addr, op, ErrnoText(e)));
  }
  // Asks the socket for its address because with port 0 the real port is known only after bind.
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  bound = "tcp://" + sockaddrText(ss);
  return fd;
}

eth::Result<int> listenUnix(const std::string& path) {
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  // An empty path would leave a leading zero byte, which Linux reads as an abstract name with no
  // file behind it.
  if (path.empty() || path.size() >= sizeof(sa.sun_path)) {
    return std::unexpected(listenError("unix", path, "bind", ErrnoText(EINVAL)));
  }
  std::memcpy(sa.sun_path, path.data(), path.size());
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(listenError("unix", path, "socket", ErrnoText(errno)));
  const char* op = "bind";
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  // bind has created the socket file, so a failed listen removes it; a leftover file would make
  // the next bind to that path fail.
  if (rc == 0) {
    op = "listen";
    rc = ::listen(fd, SOMAXCONN);
    if (rc != 0) ::unlink(path.c_str());
  }
  if (rc != 0) {
    int e = errno;
    ::close(fd);
    return std::unexpected(listenError("unix", path, op, ErrnoText(e)));
  }
  return fd;
}

}  // namespace

eth::Result<std::unique_ptr<Listener>> Listener::Listen(const std::string& proto, const std::string& addr) {
  if (proto == "tcp") {
    std::string bound;
    auto fd = listenTCP(addr, bound);
    if (!fd) return std::unexpected(fd.error());
    return std::unique_ptr<Listener>(new Listener(*fd, proto, bound, ""));
  }
  if (proto == "unix") {
    auto fd = listenUnix(addr);
    if (!fd) return std::unexpected(fd.error());
    // Only unix listeners carry a path to unlink; the tcp branch passes an empty one, which Close
    // skips.
    return std::unique_ptr<Listener>(new Listener(*fd, proto, "unix://" + addr, addr));
  }
  return eth::Err("listen " + proto + ": unknown network " + proto);
}

eth::Result<int> Listener::Accept() {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      if (proto_ == "tcp") {
        // Responses leave on flush; Nagle's algorithm would hold a short flush back until the
        // peer acknowledged the previous write.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      }
      return fd;
    }
    if (errno == EINTR) continue;
    int e = errno;
    // The errno left by our own shutdown would mislead the caller, so a set flag replaces it with
    // the closed-connection text.
    if (closed_) return eth::Err("accept " + proto_ + " " + address_ + ": use of closed network connection");
    return eth::Err("accept " + proto_ + " " + address_ + ": " + ErrnoText(e));
  }
}

void Listener::Close() {
  // Only the first call goes on. A repeat, such as the destructor's, must not unlink again, since
  // another listener may have bound the same path by then.
  if (closed_.exchange(true)) return;
  // shutdown wakes an accept blocked in another thread; close alone would not.
  ::shutdown(fd_, SHUT_RDWR);
  if (!unixPath_.empty()) ::unlink(unixPath_.c_str());
}

Listener::~Listener() {
  Close();
  ::close(fd_);
}

}  // namespace orvane::server
