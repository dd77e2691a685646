#include "ethlib/rpc/server.h"

#include <exception>
#include <mutex>

namespace eth::rpc {
namespace {

json resultResponse(const json& id, json result) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

bool validID(const json& id) { return id.is_null() || id.is_string() || id.is_number(); }

constexpr std::string_view kSubscribeSuffix = "_subscribe";
constexpr std::string_view kUnsubscribeSuffix = "_unsubscribe";

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

json ErrorResponse(const json& id, const RpcError& err) {
  json e{{"code", err.code}, {"message", err.message}};
  if (err.data) e["data"] = *err.data;
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(e)}};
}

Server::Server(ServerOptions options, std::shared_ptr<WorkerPool> pool)
    : options_(options), pool_(pool ? std::move(pool) : std::make_shared<WorkerPool>()) {}

Server::~Server() { Stop(); }

Status Server::RegisterName(const std::string& ns, const std::shared_ptr<Service>& service) {
  if (ns.empty() || ns.find('_') != std::string::npos) {
    return Err("invalid namespace \"" + ns + "\"");
  }
  if (!service || (service->Methods().empty() && service->Subscriptions().empty())) {
    return Err("service " + ns + " doesn't have any suitable methods/subscriptions to expose");
  }
  std::unique_lock lock(mu_);
  namespaces_[ns].services.push_back(service);
  return {};
}

std::map<std::string, std::string> Server::Modules() const {
  std::shared_lock lock(mu_);
  std::map<std::string, std::string> out;
  for (const auto& [ns, _] : namespaces_) out[ns] = "1.0";
  return out;
}

const MethodFn* Server::findMethod(const std::string& ns, const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = namespaces_.find(ns);
  if (it == namespaces_.end()) return nullptr;
  // The latest registration wins, as a service registered later overrides an earlier one.
  for (auto s = it->second.services.rbegin(); s != it->second.services.rend(); ++s) {
    if (auto* fn = (*s)->FindMethod(name)) return fn;
  }
  return nullptr;
}

const SubscribeFn* Server::findSubscription(const std::string& ns, const std::string& name) const {
  std::shared_lock lock(mu_);
  auto it = namespaces_.find(ns);
  if (it == namespaces_.end()) return nullptr;
  for (auto s = it->second.services.rbegin(); s != it->second.services.rend(); ++s) {
    if (auto* fn = (*s)->FindSubscription(name)) return fn;
  }
  return nullptr;
}

void Server::ServeText(const std::shared_ptr<Conn>& conn, std::string_view text, ReplyFn reply) {
  auto parsed = ParseMessage(text, options_.max_depth);
  if (!parsed) {
    failures_++;
    reply(ErrorResponse(nullptr, parsed.error()));
    return;
  }
  Serve(conn, std::move(*parsed), std::move(reply));
}

void Server::Serve(const std::shared_ptr<Conn>& conn, json message, ReplyFn reply) {
  if (message.is_array() && message.empty()) {
    reply(ErrorResponse(nullptr, RpcError(kInvalidRequest, "empty batch")));
    return;
  }
  if (message.is_array() && message.size() > options_.max_batch) {
    reply(ErrorResponse(nullptr, RpcError(kInvalidRequest, "batch too large")));
    return;
  }
  json id = message.is_object() && message.contains("id") ? message["id"] : json();
  if (stopped_) {
    reply(ErrorResponse(validID(id) ? id : json(), RpcError(kServerError, "server is shutting down")));
    return;
  }
  if (conn->inflight.fetch_add(1) >= options_.max_inflight_per_conn) {
    conn->inflight.fetch_sub(1);
    reply(ErrorResponse(validID(id) ? id : json(),
                        RpcError(kLimitExceeded, "too many requests in flight on this connection")));
    return;
  }
  auto task = [self = shared_from_this(), this, conn, message = std::move(message), reply = std::move(reply)]() mutable {
    Activations act;
    json answer = message.is_array() ? handleBatch(conn, message, act) : handleCall(conn, message, act);
    conn->inflight.fetch_sub(1);
    reply(std::move(answer));
    for (auto& sub : act) sub->Activate();
  };
  if (!pool_->Submit(task)) {
    // The pool is gone: answer here rather than drop the request.
    conn->inflight.fetch_sub(1);
    reply(ErrorResponse(validID(id) ? id : json(), RpcError(kServerError, "server is shutting down")));
  }
}

json Server::handleBatch(const std::shared_ptr<Conn>& conn, const json& batch, Activations& act) {
  json out = json::array();
  for (const auto& req : batch) {
    json r = handleCall(conn, req, act);
    if (!r.is_null()) out.push_back(std::move(r));
  }
  return out.empty() ? json() : out;
}

json Server::handleCall(const std::shared_ptr<Conn>& conn, const json& req, Activations& act) {
  requests_++;
  if (!req.is_object()) {
    failures_++;
    return ErrorResponse(nullptr, RpcError(kInvalidRequest, "invalid request"));
  }
  const bool notification = !req.contains("id");
  json id = notification ? json() : req["id"];
  if (!validID(id)) {
    failures_++;
    return ErrorResponse(nullptr, RpcError(kInvalidRequest, "invalid request: bad id"));
  }
  auto version = req.find("jsonrpc");
  auto method = req.find("method");
  auto params = req.find("params");
  RpcResult<json> result;
  if (version == req.end() || *version != "2.0") {
    result = RpcErr(kInvalidRequest, "invalid request: jsonrpc must be \"2.0\"");
  } else if (method == req.end() || !method->is_string()) {
    result = RpcErr(kInvalidRequest, "invalid request: method must be a string");
  } else if (params != req.end() && !params->is_array() && !params->is_object() && !params->is_null()) {
    result = RpcErr(kInvalidParams, "invalid params: must be an array or an object");
  } else {
    json p = params == req.end() || params->is_null() ? json::array() : *params;
    result = dispatch(conn, method->get<std::string>(), p, act);
  }
  if (!result) failures_++;
  if (notification) return json();
  return result ? resultResponse(id, std::move(*result)) : ErrorResponse(id, result.error());
}

RpcResult<json> Server::dispatch(const std::shared_ptr<Conn>& conn, const std::string& method,
                                 const json& params, Activations& act) {
  auto sep = method.find('_');
  if (sep == std::string::npos || sep == 0) return std::unexpected(MethodNotFound(method));
  std::string ns = method.substr(0, sep);
  std::string name = method.substr(sep + 1);
  if (endsWith(method, kUnsubscribeSuffix) && name == kUnsubscribeSuffix.substr(1)) {
    return unsubscribe(conn, params);
  }
  if (endsWith(method, kSubscribeSuffix) && name == kSubscribeSuffix.substr(1)) {
    return subscribe(conn, ns, params, act);
  }
  const MethodFn* fn = findMethod(ns, name);
  if (!fn) return std::unexpected(MethodNotFound(method));
  try {
    return (*fn)(params);
  } catch (const std::exception& e) {
    // A handler's broken assumption must not take the connection or the process with it.
    return RpcErr(kInternalError, std::string("method handler crashed: ") + e.what());
  } catch (...) {
    return RpcErr(kInternalError, "method handler crashed");
  }
}

RpcResult<json> Server::subscribe(const std::shared_ptr<Conn>& conn, const std::string& ns,
                                  const json& params, Activations& act) {
  if (!conn->SupportsSubscriptions()) return RpcErr(kMethodNotFound, "notifications not supported");
  if (!params.is_array() || params.empty() || !params[0].is_string()) {
    return InvalidParams("expected subscription name as first argument");
  }
  std::string kind = params[0].get<std::string>();
  const SubscribeFn* fn = findSubscription(ns, kind);
  if (!fn) return RpcErr(kMethodNotFound, "no \"" + kind + "\" subscription in " + ns + " namespace");
  json rest = json::array();
  for (size_t i = 1; i < params.size(); ++i) rest.push_back(params[i]);
  auto sub = std::make_shared<Subscription>(NewSubscriptionID(), ns, conn);
  RpcResult<void> st;
  try {
    st = (*fn)(rest, sub);
  } catch (const std::exception& e) {
    st = RpcErr(kInternalError, std::string("subscription handler crashed: ") + e.what());
  }
  if (!st) {
    sub->Close();
    return std::unexpected(st.error());
  }
  if (!conn->AddSubscription(sub, options_.max_subscriptions_per_conn)) {
    return RpcErr(kLimitExceeded, "too many subscriptions on this connection (" +
                                      std::to_string(options_.max_subscriptions_per_conn) + ")");
  }
  act.push_back(sub);
  return json(sub->ID());
}

RpcResult<json> Server::unsubscribe(const std::shared_ptr<Conn>& conn, const json& params) {
  if (!params.is_array() || params.empty() || !params[0].is_string()) {
    return InvalidParams("expected subscription id as first argument");
  }
  auto sub = conn->TakeSubscription(params[0].get<std::string>());
  if (!sub) return RpcErr(kServerError, "subscription not found");
  sub->Close();
  return json(true);
}

void Server::Stop() { stopped_ = true; }

}  // namespace eth::rpc
