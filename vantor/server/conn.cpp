/*
 * Gives a connected socket blocking reads and writes that another thread can end. Close sets
 * closed_ before the shutdown, and Read and Write test the flag again after a failed system call,
 * so a thread woken that way reports a local close.
 */
#include "vantor/server/conn.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "vantor/server/address.h"

namespace orvane::server {

Conn::~Conn() { ::close(fd_); }

eth::Error Conn::closedError(const char* op) const {
  return eth::Error(std::string(op) + ": use of closed network connection");
}

eth::Result<size_t> Conn::Read(uint8_t* dst, size_t size) {
  for (;;) {
    if (closed_) return std::unexpected(closedError("read"));
    ssize_t n = ::recv(fd_, dst, size, 0);
    if (n >= 0) {
      // After our own shutdown the socket reads as ended; report it as the close it is.
      if (n == 0 && closed_) return std::unexpected(closedError("read"));
      return static_cast<size_t>(n);
    }
    if (errno == EINTR) continue;
    int e = errno;
    if (closed_) return std::unexpected(closedError("read"));
    return eth::Err("read: " + ErrnoText(e));
  }
}

eth::Status Conn::Write(const uint8_t* src, size_t size) {
  // Loops because send may take only part of the data. A size of 0 succeeds without looking at
  // closed_.
  while (size > 0) {
    if (closed_) return std::unexpected(closedError("write"));
    ssize_t n = ::send(fd_, src, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      if (closed_) return std::unexpected(closedError("write"));
      return eth::Err("write: " + ErrnoText(e));
    }
    src += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

eth::Status Conn::Close() {
  // The exchange lets one caller reach shutdown; later callers get the error. The descriptor stays
  // open until the destructor.
  if (closed_.exchange(true)) return std::unexpected(closedError("close"));
  ::shutdown(fd_, SHUT_RDWR);
  return {};
}

}  // namespace orvane::server
