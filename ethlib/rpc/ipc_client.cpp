/*
 * Speaks JSON-RPC over a Unix-domain socket, writing one JSON text per line. Callers write on
 * their own threads under a mutex, while a single reader thread, started once the connection is
 * up, cuts incoming bytes into values and hands them to onMessage. Shutting the socket down wakes
 * that thread from its blocking read.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "ethlib/rpc/client.h"
#include "ethlib/rpc/json_text.h"

namespace eth::rpc {
namespace {

class IpcClient : public StreamClient {
 public:
  ~IpcClient() override {
    Close();
    if (fd_ >= 0) ::close(fd_);
  }

  Status Connect(const std::string& path) {
    sockaddr_un addr{};
    // The copy below includes the terminating null, so a 108-byte sun_path holds at most 107
    // characters.
    if (path.size() >= sizeof(addr.sun_path)) return Err("dial unix " + path + ": path too long");
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Err(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      return Err("dial unix " + path + ": " + std::strerror(errno));
    }
    reader_ = std::thread([this] { readLoop(); });
    return {};
  }

 protected:
  Status send(const json& message) override {
    std::string text = Dump(message) + "\n";
    // send may accept only part of the text, so the lock spans the whole loop; otherwise two
    // messages could interleave.
    std::lock_guard lock(write_mu_);
    size_t off = 0;
    while (off < text.size()) {
      // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE,
      // which by default ends the process.
      ssize_t n = ::send(fd_, text.data() + off, text.size() - off, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Err(std::string("write: ") + std::strerror(errno));
      off += static_cast<size_t>(n);
    }
    return {};
  }

  void shutdown() override {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) {
      // A thread cannot join itself, so when shutdown runs on the reader thread, the thread is
      // detached.
      if (reader_.get_id() == std::this_thread::get_id()) reader_.detach();
      else reader_.join();
    }
  }

 private:
  void readLoop() {
    JsonStreamSplitter splitter(128 * 1024 * 1024, 1024);
    char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
      if (n < 0 && errno == EINTR) continue;
      // Zero means the peer closed the stream, a negative value a failed read; both end the loop
      // and are reported as a disconnect.
      if (n <= 0) break;
      auto values = splitter.Feed(std::string_view(buf, static_cast<size_t>(n)));
      if (!values) break;
      for (auto& v : *values) {
        auto parsed = ParseMessage(v, 1024);
        if (parsed) onMessage(*parsed);
      }
    }
    onDisconnect("connection closed");
  }

  int fd_ = -1;
  std::mutex write_mu_;
  std::thread reader_;
};

}  // namespace

Result<std::shared_ptr<Client>> DialIPC(const std::string& path) {
  auto c = std::make_shared<IpcClient>();
  if (auto st = c->Connect(path); !st) return std::unexpected(st.error());
  return std::shared_ptr<Client>(c);
}

}  // namespace eth::rpc
