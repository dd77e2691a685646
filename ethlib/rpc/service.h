#pragma once
// What a namespace offers: plain methods and subscription kinds, registered by name.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ethlib/rpc/errors.h"

namespace eth::rpc {

class Subscription;

// A method takes its parameters as sent (an array, possibly empty, or an object for by-name calls).
using MethodFn = std::function<RpcResult<json>(const json& params)>;
// RawJson is a result already written as JSON text: a large answer (thousands of logs) goes to
// the wire without a tree of its values being built and walked again.
struct RawJson {
  std::string text;
};
using TextMethodFn = std::function<RpcResult<RawJson>(const json& params)>;
// A subscription kind receives the parameters after the kind name and the subscription it may feed.
// Returning an error refuses the subscription; nothing sent on it is delivered then.
using SubscribeFn = std::function<RpcResult<void>(const json& params, std::shared_ptr<Subscription> sub)>;

// Where a call runs. Most methods may block (disk, execution) and run on the worker pool. A method
// that only reads memory and never blocks may run inline, on the thread that read the request
// (an endpoint's I/O thread): the answer then costs no hand-over between threads.
enum class Runs { kOnPool, kInline };

// MethodEntry: one registered method. A text method has both forms: text, and fn parsing it.
struct MethodEntry {
  MethodFn fn;
  TextMethodFn text;
  Runs runs = Runs::kOnPool;
};

class Service {
 public:
  // Virtual so that a node can recognise a marked service (such as the mining-work entry).
  virtual ~Service() = default;
  Service& Method(const std::string& name, MethodFn fn, Runs runs = Runs::kOnPool) {
    methods_[name] = MethodEntry{std::move(fn), nullptr, runs};
    return *this;
  }
  // TextMethod registers a method whose result comes as JSON text (see RawJson).
  Service& TextMethod(const std::string& name, TextMethodFn fn);
  Service& SubscriptionKind(const std::string& name, SubscribeFn fn) {
    subscriptions_[name] = std::move(fn);
    return *this;
  }
  const MethodEntry* FindEntry(std::string_view name) const {
    auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : &it->second;
  }
  const MethodFn* FindMethod(std::string_view name) const {
    auto* e = FindEntry(name);
    return e ? &e->fn : nullptr;
  }
  const SubscribeFn* FindSubscription(std::string_view name) const {
    auto it = subscriptions_.find(name);
    return it == subscriptions_.end() ? nullptr : &it->second;
  }
  bool Empty() const { return methods_.empty() && subscriptions_.empty(); }

 private:
  std::map<std::string, MethodEntry, std::less<>> methods_;
  std::map<std::string, SubscribeFn, std::less<>> subscriptions_;
};

// API is one entry of an API set: a service under a namespace, with a version and a public flag
// that the network endpoints read when no module list is configured.
struct API {
  std::string ns;
  std::string version;
  std::shared_ptr<Service> service;
  bool is_public = false;
};

}  // namespace eth::rpc
