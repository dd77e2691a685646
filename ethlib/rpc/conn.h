#pragma once
// The server's view of one client connection, and the server side of a subscription.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ethlib/rpc/errors.h"

namespace eth::rpc {

class Subscription;

// Conn is implemented by each transport. Replies go through the completion given to
// Server::Serve; Push carries notifications and must keep the order of Push calls and replies.
class Conn : public std::enable_shared_from_this<Conn> {
 public:
  virtual ~Conn();
  virtual bool SupportsSubscriptions() const { return false; }
  // Push delivers one notification; false once the connection can take no more.
  virtual bool Push(json message) { return false; }

  // AddSubscription keeps sub until it is taken or the connection closes (a closed connection
  // closes it at once). False, with sub closed, when the connection already holds `limit`.
  bool AddSubscription(const std::shared_ptr<Subscription>& sub, size_t limit = SIZE_MAX);
  std::shared_ptr<Subscription> TakeSubscription(const std::string& id);
  // CloseSubscriptions ends every subscription; transports call it when the peer goes away.
  void CloseSubscriptions();

  // Requests of this connection queued or running on the worker pool.
  std::atomic<int> inflight{0};

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Subscription>> subs_;
  bool closed_ = false;
};

// Subscription is what a subscription kind feeds. Notifications sent before the subscribe reply
// reached the client are held back and sent right after it.
class Subscription : public std::enable_shared_from_this<Subscription> {
 public:
  Subscription(std::string id, std::string ns, std::weak_ptr<Conn> conn);

  const std::string& ID() const { return id_; }
  const std::string& Namespace() const { return ns_; }
  // Notify sends one result; false once the subscription is closed.
  bool Notify(const json& result);
  bool Closed() const;
  // OnClose runs fn when the client unsubscribes or disconnects (at once when already closed).
  void OnClose(std::function<void()> fn);

  // Server side only.
  void Activate();
  void Close();

 private:
  json envelope(const json& result) const;

  const std::string id_;
  const std::string ns_;
  const std::weak_ptr<Conn> conn_;
  mutable std::mutex mu_;
  bool active_ = false;
  bool closed_ = false;
  std::vector<json> held_;
  std::vector<std::function<void()>> on_close_;
};

// NewSubscriptionID draws a random 128-bit identifier in 0x-prefixed hex.
std::string NewSubscriptionID();

}  // namespace eth::rpc
