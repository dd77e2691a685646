/*
 * Runs one accepting thread plus one thread per connection, each worker looping over reading a
 * request, running the handler, recording and replying. Tcp and Unix return a server that is
 * already listening, or null when bind or listen fails. mu_ guards the recorded requests and the
 * open connections, and cv_ wakes both tests waiting for requests and workers waiting out a delay
 * or a silence. Stop sets stopped_, breaks blocking socket calls, then joins the threads; the
 * destructor calls it too.
 */
#pragma once
// A stand-in for the consensus node's RPC endpoint in tests: an HTTP/1.1 server on 127.0.0.1 or
// a Unix socket that records every request and answers as the test says (status, body, a delay,
// silence, or an early close). Header-only, for the client's and the forwarding's tests.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::rpcclient::testing {

struct StandInRequest {
  std::string method;  // "POST"
  std::string path;    // "/status"
  std::string host;    // the Host header
  std::string contentType;
  std::string body;
};

// The fields are tried in a fixed order: silent wins over the rest, then delay runs, then
// closeEarly is checked, and last raw takes precedence over status and body. A delay with
// closeEarly therefore hangs up after the wait.
struct StandInReply {
  int status = 200;
  std::string body = R"({"jsonrpc":"2.0","id":"","result":{}})";
  std::chrono::milliseconds delay{0};
  bool silent = false;     // read the request, never answer (until the server stops)
  bool closeEarly = false;  // close the connection without an answer
  std::string raw;          // when set, sent as the whole answer in place of status and body
};

class StandInServer {
 public:
  using Handler = std::function<StandInReply(const StandInRequest&)>;

  // Tcp listens on 127.0.0.1 with a free port; Unix on the given path.
  static std::unique_ptr<StandInServer> Tcp(Handler h, uint16_t port = 0) {
    auto s = std::unique_ptr<StandInServer>(new StandInServer(std::move(h)));
    s->fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(s->fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::bind(s->fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return nullptr;
    // With port 0 the kernel chose a port at bind, so the real one is read back before address_ is
    // built.
    socklen_t len = sizeof a;
    ::getsockname(s->fd_, reinterpret_cast<sockaddr*>(&a), &len);
    s->port_ = ntohs(a.sin_port);
    s->address_ = "tcp://127.0.0.1:" + std::to_string(s->port_);
    return s->listen() ? std::move(s) : nullptr;
  }
  static std::unique_ptr<StandInServer> Unix(Handler h, const std::string& path) {
    auto s = std::unique_ptr<StandInServer>(new StandInServer(std::move(h)));
    ::unlink(path.c_str());
    s->fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    if (::bind(s->fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return nullptr;
    s->address_ = "unix://" + path;
    // Set only once bind succeeded, so that a server that failed to bind does not unlink the path
    // in Stop.
    s->path_ = path;
    return s->listen() ? std::move(s) : nullptr;
  }

  ~StandInServer() { Stop(); }

  // Must run on a thread other than a worker, so not from a handler: it joins the workers and
  // would wait for itself. It also waits for handlers still running.
  void Stop() {
    if (stopped_.exchange(true)) return;
    ::shutdown(fd_, SHUT_RDWR);
    {
      // Taking mu_ after stopped_ is set also closes the gap in which a worker has tested stopped_
      // but is not yet waiting on cv_; the notify below cannot be missed.
      std::lock_guard lock(mu_);
      for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    }
    cv_.notify_all();
    // The acceptor goes first because it appends to workers_; once it is joined the vector can be
    // walked without the lock.
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& Address() const { return address_; }
  uint16_t Port() const { return port_; }

  std::vector<StandInRequest> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  // WaitForRequests waits until at least n requests arrived (or the timeout passed).
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
  }

 private:
  explicit StandInServer(Handler h) : handler_(std::move(h)) {}

  bool listen() {
    if (::listen(fd_, 16) != 0) return false;
    acceptor_ = std::thread([this] { acceptLoop(); });
    return true;
  }

  void acceptLoop() {
    while (!stopped_) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (stopped_) return;
        continue;
      }
      std::lock_guard lock(mu_);
      // A connection added after Stop went through conns_ is not shut down there, but its worker
      // then finds stopped_ set and leaves before reading.
      conns_.push_back(c);
      workers_.emplace_back([this, c] { serve(c); });
    }
  }

  // readRequest reads one request (headers, then Content-Length bytes of body) from buf/c.
  bool readRequest(int c, std::string& buf, StandInRequest& req) {
    size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos) {
      if (!fill(c, buf)) return false;
    }
    std::string head = buf.substr(0, end);
    buf.erase(0, end + 4);
    // For "POST /status HTTP/1.1", sp1 is 4 and sp2 is 12, so the path is the 7 characters from 5.
    size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
    req.method = head.substr(0, sp1);
    req.path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t length = 0;
    size_t pos = head.find("\r\n");
    while (pos != std::string::npos) {
      size_t next = head.find("\r\n", pos + 2);
      std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon), value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        for (auto& ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
        if (name == "content-length") length = std::stoul(value);
        if (name == "host") req.host = value;
        if (name == "content-type") req.contentType = value;
      }
      pos = next;
    }
    while (buf.size() < length) {
      if (!fill(c, buf)) return false;
    }
    req.body = buf.substr(0, length);
    buf.erase(0, length);
    return true;
  }

  static bool fill(int c, std::string& buf) {
    char tmp[4096];
    ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
    // Zero means the peer closed or Stop shut the socket down; both end the worker's loop, as an
    // error does.
    if (n <= 0) return false;
    buf.append(tmp, size_t(n));
    return true;
  }

  void serve(int c) {
    std::string buf;
    StandInRequest req;
    while (!stopped_ && readRequest(c, buf, req)) {
      // Runs without mu_, so handlers of different connections may overlap and must guard what
      // they share. The request is recorded after the handler and before the reply, so a client
      // holding an answer will find its request in Requests().
      StandInReply reply = handler_(req);
      {
        std::lock_guard lock(mu_);
        requests_.push_back(req);
      }
      cv_.notify_all();
      if (reply.silent) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopped_.load(); });
        break;
      }
      if (reply.delay.count() > 0) {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, reply.delay, [&] { return stopped_.load(); });
      }
      if (reply.closeEarly) break;
      std::string out = !reply.raw.empty()
                            ? reply.raw
                            : "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: application/json\r\n" +
                                  "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body;
      size_t off = 0;
      while (off < out.size()) {
        ssize_t n = ::send(c, out.data() + off, out.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += size_t(n);
      }
    }
    ::close(c);
    std::lock_guard lock(mu_);
    std::erase(conns_, c);
  }

  Handler handler_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string address_;
  std::string path_;
  std::atomic<bool> stopped_{false};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<int> conns_;
  std::vector<StandInRequest> requests_;
  std::thread acceptor_;
  // One entry per accepted connection, kept until Stop joins it.
  std::vector<std::thread> workers_;
};

}  // namespace orvane::rpcclient::testing
