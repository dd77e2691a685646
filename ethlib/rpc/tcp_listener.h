#pragma once
// Accept loops shared by the network endpoints: a bounded connection count and the set of live
// sessions that a stopping endpoint must release.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "ethlib/common/error.h"

namespace eth::rpc {

// ConnCounter counts live connections; each session releases its slot when destroyed.
class ConnCounter {
 public:
  explicit ConnCounter(size_t max) : max_(max) {}
  bool TryAcquire() {
    size_t n = live_.load();
    do {
      if (n >= max_) return false;
    } while (!live_.compare_exchange_weak(n, n + 1));
    return true;
  }
  void Release() { live_.fetch_sub(1); }
  size_t Live() const { return live_.load(); }

 private:
  const size_t max_;
  std::atomic<size_t> live_{0};
};

// Abandonable sessions drop the references they hold on themselves while a call is running, so a
// stopped endpoint can be torn down while calls are still on the worker pool.
class Abandonable {
 public:
  virtual ~Abandonable() = default;
  virtual void Abandon() = 0;
};

class SessionSet {
 public:
  void Add(std::weak_ptr<Abandonable> s) {
    std::lock_guard lock(mu_);
    // Forget sessions that are gone so the list does not grow with the number ever accepted.
    if (sessions_.size() > 64 && sessions_.size() >= 2 * last_live_) {
      std::erase_if(sessions_, [](const auto& w) { return w.expired(); });
      last_live_ = sessions_.size();
    }
    sessions_.push_back(std::move(s));
  }
  void AbandonAll() {
    std::vector<std::weak_ptr<Abandonable>> all;
    {
      std::lock_guard lock(mu_);
      all.swap(sessions_);
    }
    for (auto& w : all) {
      if (auto s = w.lock()) s->Abandon();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::weak_ptr<Abandonable>> sessions_;
  size_t last_live_ = 0;
};

template <typename Protocol>
class Listener {
 public:
  using Socket = typename Protocol::socket;
  using OnAccept = std::function<void(Socket, std::shared_ptr<ConnCounter>)>;

  Listener(boost::asio::io_context& ioc, size_t max_connections, OnAccept on_accept)
      : acceptor_(ioc), counter_(std::make_shared<ConnCounter>(max_connections)),
        on_accept_(std::move(on_accept)) {}

  // Open binds and listens; after_bind runs in between (no peer can connect before listen).
  Status Open(const typename Protocol::endpoint& ep, std::function<Status()> after_bind = nullptr) {
    boost::system::error_code ec;
    acceptor_.open(ep.protocol(), ec);
    if (!ec) acceptor_.set_option(boost::asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(ep, ec);
    if (ec) return Err(ec.message());
    if (after_bind) {
      if (auto st = after_bind(); !st) return st;
    }
    acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
    if (ec) return Err(ec.message());
    accept();
    return {};
  }
  typename Protocol::endpoint LocalEndpoint() const { return acceptor_.local_endpoint(); }
  const std::shared_ptr<ConnCounter>& Counter() const { return counter_; }

 private:
  void accept() {
    acceptor_.async_accept([this](boost::system::error_code ec, Socket socket) {
      if (ec == boost::asio::error::operation_aborted) return;
      if (!ec) {
        if (counter_->TryAcquire()) {
          on_accept_(std::move(socket), counter_);
        } else {
          // Over the limit: refuse by closing at once rather than queueing unbounded work.
          boost::system::error_code ignored;
          socket.close(ignored);
        }
      }
      if (acceptor_.is_open()) accept();
    });
  }

  typename Protocol::acceptor acceptor_;
  std::shared_ptr<ConnCounter> counter_;
  OnAccept on_accept_;
};

using TcpListener = Listener<boost::asio::ip::tcp>;
using UnixListener = Listener<boost::asio::local::stream_protocol>;

// ListenTcp resolves host (a literal address or a name such as localhost) and opens the listener.
Result<std::string> ListenTcp(TcpListener& listener, const std::string& host, uint16_t port);

}  // namespace eth::rpc
