/*
 * Serves JSON-RPC on a Unix-domain socket. Starting clears a dead socket file, binds with
 * owner-only permissions and has connections handled by sessions, which read bytes, split them
 * into JSON values and pass these on to be served, answering in newline-terminated frames. Each
 * pending read or write holds a shared pointer to its session, so the session and its buffers live
 * until the callback has run.
 */
#include "ethlib/rpc/ipc_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>

#include "ethlib/rpc/session.h"

namespace eth::rpc {
namespace net = boost::asio;
using unix_socket = net::local::stream_protocol;

namespace {

class IpcSession : public StreamSession {
 public:
  // The size bound comes from the endpoint's options, the depth bound from the RPC server's.
  IpcSession(unix_socket::socket socket, SessionContext ctx)
      : StreamSession(std::move(ctx)), socket_(std::move(socket)),
        splitter_(Options().max_message_bytes, Rpc()->Options().max_depth) {}

  void Run() {
    Open();
    read();
  }

 private:
  std::shared_ptr<IpcSession> self() { return std::static_pointer_cast<IpcSession>(shared_from_this()); }

  // Only one read is outstanding at a time: the next starts after the values of this one are
  // handed on, so buf_ is not overwritten while it is being split.
  void read() {
    socket_.async_read_some(net::buffer(buf_), [s = self()](boost::system::error_code ec, size_t n) {
      if (ec) return s->Fail();
      auto values = s->splitter_.Feed(std::string_view(s->buf_.data(), n));
      if (!values) {
        // The stream cannot be resynchronised after garbage: answer, then hang up.
        s->Enqueue(s->Frame(Dump(ErrorResponse(nullptr, values.error()))));
        s->CloseAfterWrite();
        return;
      }
      for (auto& text : *values) s->Serve(text);
      s->read();
    });
  }

  std::string Frame(std::string text) override {
    text.push_back('\n');
    return text;
  }

  // net::buffer refers to frame without copying it, so the caller must keep the string alive and
  // unchanged until done is called.
  void AsyncWrite(const std::string& frame, std::function<void(bool)> done) override {
    net::async_write(socket_, net::buffer(frame),
                     [s = self(), done = std::move(done)](boost::system::error_code ec, size_t) { done(!ec); });
  }

  void CloseSocket() override {
    boost::system::error_code ignored;
    socket_.shutdown(unix_socket::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  unix_socket::socket socket_;
  JsonStreamSplitter splitter_;
  std::array<char, 64 * 1024> buf_;
};

// removeStaleSocket clears a socket file left by a process that is gone; a live listener or any
// other kind of file is an error, never overwritten.
Status removeStaleSocket(const std::string& path) {
  struct stat st;
  // lstat does not follow symbolic links, so a link at this path is itself examined and refused as
  // not a socket.
  if (lstat(path.c_str(), &st) != 0) return {};
  if (!S_ISSOCK(st.st_mode)) return Err("listen unix " + path + ": file exists and is not a socket");
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the terminating null too and checks no length, so the caller must have bounded the
  // path, as Start does before calling.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket file whose listener is gone refuses the connection, so success means that someone
  // still listens.
  bool live = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  ::close(fd);
  if (live) return Err("listen unix " + path + ": address already in use");
  ::unlink(path.c_str());
  return {};
}

}  // namespace

struct IpcServer::Impl : EndpointCore<unix_socket> {
  using EndpointCore::EndpointCore;
};

IpcServer::IpcServer(std::shared_ptr<Server> rpc, EndpointOptions options)
    : impl_(std::make_shared<Impl>(std::move(rpc), std::move(options))) {}

IpcServer::~IpcServer() { Stop(); }

Status IpcServer::Start(const std::string& path) {
  // Comes before the stale-file check, so a running endpoint's file and path_ stay untouched.
  if (impl_->Running()) return Err("IPC endpoint already running on " + path_);
  if (path.empty()) return Err("listen unix: empty path");
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return Err("listen unix " + path + ": path too long (limit " +
               std::to_string(sizeof(sockaddr_un{}.sun_path) - 1) + " bytes)");
  }
  if (auto st = removeStaleSocket(path); !st) return st;
  // Owner-only permissions are set before listening, so no other user connects in between.
  auto st = impl_->Listen<IpcSession>([&path](UnixListener& l) {
    return l.Open(unix_socket::endpoint(path), [&path]() -> Status {
      if (::chmod(path.c_str(), 0600) != 0) return Err(std::strerror(errno));
      return {};
    });
  });
  if (!st) return Err("listen unix " + path + ": " + st.error().message);
  // Stored only after listening succeeded, so path_ names a file this endpoint created and Stop
  // may remove.
  path_ = path;
  return {};
}

void IpcServer::Stop() {
  // The destructor calls Stop again; without this check a second call would unlink a path that
  // another process may have bound since.
  if (!impl_->Running()) return;
  impl_->Stop();
  ::unlink(path_.c_str());
}

}  // namespace eth::rpc
