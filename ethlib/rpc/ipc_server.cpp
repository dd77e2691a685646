#include "ethlib/rpc/ipc_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <deque>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include "ethlib/rpc/io_runner.h"
#include "ethlib/rpc/tcp_listener.h"

namespace eth::rpc {
namespace net = boost::asio;
using unix_socket = net::local::stream_protocol;

namespace {

class IpcSession : public Conn, public Abandonable {
 public:
  IpcSession(unix_socket::socket socket, std::shared_ptr<Server> rpc, const EndpointOptions& options,
             std::shared_ptr<Lifeline> lifeline, std::shared_ptr<ConnCounter> counter)
      : socket_(std::move(socket)), rpc_(std::move(rpc)), options_(options),
        lifeline_(std::move(lifeline)), counter_(std::move(counter)),
        splitter_(options.max_message_bytes, rpc_->Options().max_depth) {}
  ~IpcSession() override {
    CloseSubscriptions();
    counter_->Release();
  }

  void Run() {
    self_hold_ = self();
    read();
  }
  void Abandon() override { self_hold_.reset(); }
  bool SupportsSubscriptions() const override { return true; }

  bool Push(json message) override {
    std::string text = Dump(message);
    text.push_back('\n');
    if (queued_bytes_.fetch_add(text.size()) + text.size() > options_.max_outbound_bytes) {
      lifeline_->Post([w = weak()] { if (auto s = w.lock()) s->fail(); });
      return false;
    }
    return lifeline_->Post([w = weak(), text = std::move(text)]() mutable {
      if (auto s = w.lock()) s->enqueue(std::move(text));
    });
  }

 private:
  std::shared_ptr<IpcSession> self() { return std::static_pointer_cast<IpcSession>(shared_from_this()); }
  std::weak_ptr<IpcSession> weak() { return self(); }

  void read() {
    socket_.async_read_some(net::buffer(buf_), [s = self()](boost::system::error_code ec, size_t n) {
      if (ec) return s->fail();
      auto values = s->splitter_.Feed(std::string_view(s->buf_.data(), n));
      if (!values) {
        // The stream cannot be resynchronised after garbage: answer, then hang up.
        s->enqueue(Dump(ErrorResponse(nullptr, values.error())) + "\n");
        s->close_after_write_ = true;
        return;
      }
      for (auto& text : *values) s->serve(text);
      s->read();
    });
  }

  void serve(const std::string& text) {
    rpc_->ServeText(self(), text, [w = weak(), lifeline = lifeline_](json answer) {
      if (answer.is_null()) return;
      std::string out = Dump(answer);
      out.push_back('\n');
      lifeline->Post([w, out = std::move(out)]() mutable {
        if (auto s = w.lock()) {
          s->queued_bytes_ += out.size();
          s->enqueue(std::move(out));
        }
      });
    });
  }

  void enqueue(std::string text) {
    if (closed_) return;
    out_.push_back(std::move(text));
    if (out_.size() == 1) write();
  }

  void write() {
    net::async_write(socket_, net::buffer(out_.front()), [s = self()](boost::system::error_code ec, size_t) {
      s->queued_bytes_ -= std::min<size_t>(s->queued_bytes_, s->out_.front().size());
      s->out_.pop_front();
      if (ec) return s->fail();
      if (!s->out_.empty()) return s->write();
      if (s->close_after_write_) s->fail();
    });
  }

  void fail() {
    if (closed_) return;
    closed_ = true;
    CloseSubscriptions();
    boost::system::error_code ignored;
    socket_.shutdown(unix_socket::socket::shutdown_both, ignored);
    socket_.close(ignored);
    self_hold_.reset();
  }

  unix_socket::socket socket_;
  std::shared_ptr<Server> rpc_;
  const EndpointOptions& options_;
  std::shared_ptr<Lifeline> lifeline_;
  std::shared_ptr<ConnCounter> counter_;
  JsonStreamSplitter splitter_;
  std::array<char, 64 * 1024> buf_;
  std::deque<std::string> out_;
  std::atomic<size_t> queued_bytes_{0};
  bool closed_ = false;
  bool close_after_write_ = false;
  std::shared_ptr<IpcSession> self_hold_;
};

// removeStaleSocket clears a socket file left by a process that is gone; a live listener or any
// other kind of file is an error, never overwritten.
Status removeStaleSocket(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISSOCK(st.st_mode)) return Err("listen unix " + path + ": file exists and is not a socket");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  if (live) return Err("listen unix " + path + ": address already in use");
  ::unlink(path.c_str());
  return {};
}

}  // namespace

struct IpcServer::Impl {
  std::shared_ptr<Server> rpc;
  EndpointOptions options;
  IoRunner io;
  std::unique_ptr<UnixListener> listener;
  SessionSet sessions;
};

IpcServer::IpcServer(std::shared_ptr<Server> rpc, EndpointOptions options) : impl_(std::make_shared<Impl>()) {
  impl_->rpc = std::move(rpc);
  impl_->options = std::move(options);
}

IpcServer::~IpcServer() { Stop(); }

Status IpcServer::Start(const std::string& path) {
  if (impl_->listener) return Err("IPC endpoint already running on " + path_);
  if (path.empty()) return Err("listen unix: empty path");
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return Err("listen unix " + path + ": path too long (limit " +
               std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes)");
  }
  if (auto st = removeStaleSocket(path); !st) return st;
  auto* impl = impl_.get();
  auto listener = std::make_unique<UnixListener>(
      impl->io.Context(), impl->options.max_connections,
      [impl](unix_socket::socket socket, std::shared_ptr<ConnCounter> counter) {
        auto s = std::make_shared<IpcSession>(std::move(socket), impl->rpc, impl->options,
                                              impl->io.GetLifeline(), std::move(counter));
        impl->sessions.Add(s);
        s->Run();
      });
  // Owner-only permissions are set before listening, so no other user connects in between.
  auto st = listener->Open(unix_socket::endpoint(path), [&path]() -> Status {
    if (::chmod(path.c_str(), 0600) != 0) return Err(std::strerror(errno));
    return {};
  });
  if (!st) return Err("listen unix " + path + ": " + st.error().message);
  impl_->listener = std::move(listener);
  impl_->io.Start();
  path_ = path;
  return {};
}

void IpcServer::Stop() {
  if (!impl_->listener) return;
  impl_->rpc->Stop();
  impl_->io.Stop();
  impl_->sessions.AbandonAll();
  impl_->listener.reset();
  ::unlink(path_.c_str());
}

}  // namespace eth::rpc
