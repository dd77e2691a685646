#pragma once
// TypeMux delivers posted events to every subscriber of the event's type, in posting order.
// Chain insertion posts its chain, head and log events here; the node container hands one mux
// to every service.

#include <any>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "ethlib/common/error.h"

namespace eth {

struct TypeMuxEvent {
  std::chrono::system_clock::time_point time;
  std::any data;  // holds the posted value; test with std::any_cast<T>(&data)
};

class TypeMux;

// A subscription's events wait in its own queue, so a slow reader never holds up the poster
// or other readers.
class TypeMuxSubscription {
 public:
  // Next blocks until an event arrives; nullopt once unsubscribed or the mux stopped and the
  // queue is drained.
  std::optional<TypeMuxEvent> Next();
  // NextFor waits at most `timeout`.
  std::optional<TypeMuxEvent> NextFor(std::chrono::milliseconds timeout);
  void Unsubscribe();
  bool Closed() const;

 private:
  friend class TypeMux;
  void deliver(const TypeMuxEvent& ev);
  void close();

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<TypeMuxEvent> queue_;
  bool closed_ = false;
  std::weak_ptr<TypeMux> mux_;
  std::vector<std::type_index> types_;
};

class TypeMux : public std::enable_shared_from_this<TypeMux> {
 public:
  static std::shared_ptr<TypeMux> New() { return std::shared_ptr<TypeMux>(new TypeMux()); }

  template <typename... Ts>
  std::shared_ptr<TypeMuxSubscription> Subscribe() {
    return subscribe({std::type_index(typeid(Ts))...});
  }

  // Post fails with "event: posted to stopped type mux" once the mux is stopped.
  template <typename T>
  Status Post(T event) {
    return post(std::type_index(typeid(T)), std::any(std::move(event)));
  }

  // Stop closes every subscription; later subscriptions start closed.
  void Stop();

 private:
  friend class TypeMuxSubscription;
  TypeMux() = default;
  std::shared_ptr<TypeMuxSubscription> subscribe(std::vector<std::type_index> types);
  Status post(std::type_index type, std::any data);
  void remove(TypeMuxSubscription* sub);

  std::mutex mu_;
  bool stopped_ = false;
  std::unordered_map<std::type_index, std::vector<std::shared_ptr<TypeMuxSubscription>>> subs_;
};

}  // namespace eth
