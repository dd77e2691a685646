#pragma once
// One I/O thread and its context for a network endpoint, with a guarded way to post work onto it
// from handler threads that may outlive the endpoint.

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

namespace eth::rpc {

// Lifeline lets replies from the worker pool reach an endpoint that may already be stopped.
class Lifeline {
 public:
  explicit Lifeline(boost::asio::io_context* ioc) : ioc_(ioc) {}
  // Post runs fn on the I/O thread; false when the endpoint is gone (fn is dropped).
  bool Post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (!ioc_) return false;
    boost::asio::post(*ioc_, std::move(fn));
    return true;
  }
  void Cut() {
    std::lock_guard lock(mu_);
    ioc_ = nullptr;
  }

 private:
  std::mutex mu_;
  boost::asio::io_context* ioc_;
};

class IoRunner {
 public:
  IoRunner() : ioc_(1), lifeline_(std::make_shared<Lifeline>(&ioc_)) {}
  ~IoRunner() { Stop(); }
  boost::asio::io_context& Context() { return ioc_; }
  const std::shared_ptr<Lifeline>& GetLifeline() const { return lifeline_; }
  void Start() {
    guard_ = std::make_unique<Guard>(ioc_.get_executor());
    thread_ = std::thread([this] { ioc_.run(); });
  }
  // Stop ends the I/O thread; pending handlers (and the sessions they hold) are destroyed.
  void Stop() {
    lifeline_->Cut();
    guard_.reset();
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }

 private:
  using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
  boost::asio::io_context ioc_;
  std::shared_ptr<Lifeline> lifeline_;
  std::unique_ptr<Guard> guard_;
  std::thread thread_;
};

}  // namespace eth::rpc
