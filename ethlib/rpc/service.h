#pragma once
// What a namespace offers: plain methods and subscription kinds, registered by name.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ethlib/rpc/errors.h"

namespace eth::rpc {

class Subscription;

// A method takes its parameters as sent (an array, possibly empty, or an object for by-name calls).
using MethodFn = std::function<RpcResult<json>(const json& params)>;
// A subscription kind receives the parameters after the kind name and the subscription it may feed.
// Returning an error refuses the subscription; nothing sent on it is delivered then.
using SubscribeFn = std::function<RpcResult<void>(const json& params, std::shared_ptr<Subscription> sub)>;

class Service {
 public:
  // Virtual so that a node can recognise a marked service (such as the mining-work entry).
  virtual ~Service() = default;
  Service& Method(const std::string& name, MethodFn fn) {
    methods_[name] = std::move(fn);
    return *this;
  }
  Service& SubscriptionKind(const std::string& name, SubscribeFn fn) {
    subscriptions_[name] = std::move(fn);
    return *this;
  }
  const MethodFn* FindMethod(const std::string& name) const {
    auto it = methods_.find(name);
    return it == methods_.end() ? nullptr : &it->second;
  }
  const SubscribeFn* FindSubscription(const std::string& name) const {
    auto it = subscriptions_.find(name);
    return it == subscriptions_.end() ? nullptr : &it->second;
  }
  const std::map<std::string, MethodFn>& Methods() const { return methods_; }
  const std::map<std::string, SubscribeFn>& Subscriptions() const { return subscriptions_; }

 private:
  std::map<std::string, MethodFn> methods_;
  std::map<std::string, SubscribeFn> subscriptions_;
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
