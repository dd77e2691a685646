#pragma once
// Conn: one accepted stream socket, read by one thread and written by another. Close may come
// from a third thread: it wakes both and makes every later read and write fail with "use of
// closed network connection", so a connection we closed ourselves is never mistaken for one
// the peer closed. The descriptor is released only when the last owner lets go, so its number
// cannot be reused under a thread that still holds the connection.

#include <atomic>

#include "ethlib/common/error.h"
#include "wire/stream.h"

namespace orvane::server {

class Conn : public wire::Reader, public wire::Writer {
 public:
  explicit Conn(int fd) : fd_(fd) {}
  ~Conn() override;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  eth::Result<size_t> Read(uint8_t* dst, size_t size) override;
  eth::Status Write(const uint8_t* src, size_t size) override;
  // Close fails when the connection was already closed.
  eth::Status Close();

 private:
  eth::Error closedError(const char* op) const;
  int fd_;
  std::atomic<bool> closed_{false};
};

}  // namespace orvane::server
