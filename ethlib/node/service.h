#pragma once
// What the node container runs: services with a lifecycle and an API set, built by registered
// constructors when the node starts.

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ethlib/common/error.h"
#include "ethlib/node/config.h"
#include "ethlib/rpc/service.h"

namespace eth::node {

class Service {
 public:
  virtual ~Service() = default;
  // APIs is read once after Start; the entries are served by the node's endpoints.
  virtual std::vector<rpc::API> APIs() { return {}; }
  virtual Status Start() { return {}; }
  virtual Status Stop() { return {}; }
};

// ServiceContext is what a constructor may use: the configuration, the services built before it,
// and the node's shared facilities (event mux, account manager), which the node holds opaquely.
class ServiceContext {
 public:
  ServiceContext(const Config& config, std::vector<std::shared_ptr<Service>> built, std::any event_mux,
                 std::any account_manager)
      : config_(config), built_(std::move(built)), event_mux_(std::move(event_mux)),
        account_manager_(std::move(account_manager)) {}

  const Config& NodeConfig() const { return config_; }
  // ResolvePath places a relative path in the instance directory ("" without a data directory).
  std::string ResolvePath(const std::string& path) const { return config_.ResolvePath(path); }

  template <class T>
  Result<std::shared_ptr<T>> FindService() const {
    for (const auto& s : built_) {
      if (auto t = std::dynamic_pointer_cast<T>(s)) return t;
    }
    return Err("unknown service");
  }
  // EventMux and AccountManager hand back the shared facility when it was set as shared_ptr<T>.
  template <class T>
  std::shared_ptr<T> EventMux() const { return get<T>(event_mux_); }
  template <class T>
  std::shared_ptr<T> AccountManager() const { return get<T>(account_manager_); }

 private:
  template <class T>
  static std::shared_ptr<T> get(const std::any& a) {
    auto* p = std::any_cast<std::shared_ptr<T>>(&a);
    return p ? *p : nullptr;
  }

  const Config& config_;
  std::vector<std::shared_ptr<Service>> built_;
  std::any event_mux_;
  std::any account_manager_;
};

using ServiceConstructor = std::function<Result<std::shared_ptr<Service>>(ServiceContext& ctx)>;

// FilterAPIs keeps the entries a network endpoint serves: those whose namespace is in modules, or,
// with no modules listed, the public ones.
std::vector<rpc::API> FilterAPIs(const std::vector<rpc::API>& apis, const std::vector<std::string>& modules);

}  // namespace eth::node
