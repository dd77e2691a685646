#pragma once
// Listen addresses of the Vantor servers: "tcp://host:port" or "unix:///path/to/socket".

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ethlib/common/error.h"

namespace orvane::server {

// SplitAddress splits at the first "://" into the network kind and the location. An address
// without the separator yields an empty kind.
std::pair<std::string, std::string> SplitAddress(std::string_view address);

// Listener: a listening stream socket. Close wakes a thread blocked in Accept, which then
// fails; the descriptor itself is released by the destructor, once nobody can be using it.
class Listener {
 public:
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Listen opens a listener for "tcp" (host:port; port 0 picks a free one) or "unix" (a path).
  // Errors read like "listen tcp 127.0.0.1:46658: bind: address already in use".
  static eth::Result<std::unique_ptr<Listener>> Listen(const std::string& proto,
                                                       const std::string& addr);

  // Accept gives a connected socket descriptor (close-on-exec) or the failure.
  eth::Result<int> Accept();
  void Close();
  // The bound address in the "kind://location" form (with the real port for port 0).
  std::string Address() const { return address_; }

 private:
  Listener(int fd, std::string proto, std::string address, std::string unixPath)
      : fd_(fd), proto_(std::move(proto)), address_(std::move(address)), unixPath_(std::move(unixPath)) {}
  int fd_;
  std::string proto_;
  std::string address_;
  std::string unixPath_;
  std::atomic<bool> closed_{false};
};

// ErrnoText is strerror's text with a lower-case first letter, the form used in error values.
std::string ErrnoText(int err);

}  // namespace orvane::server
