/*
 * Answers JSON-RPC messages, given as text or already decoded. ServeWire parses and passes on to
 * serve, which refuses bad batches and calls after Stop, answers on the calling thread if every
 * call may run inline, and otherwise queues one task on pool_. Both ways go through handleCall,
 * for a batch by way of handleBatch, and on to dispatch, which looks the handler up in namespaces_
 * under mu_. New subscriptions are gathered in an Activations list and start only after the reply
 * is handed over. Serve and ServeText wrap the same path and turn the answer text back into a
 * value.
 */
#include "ethlib/rpc/server.h"

#include <exception>
#include <mutex>

namespace eth::rpc {
namespace {

// Booleans, arrays and objects are refused as ids; a fractional number passes.
bool validID(const json& id) { return id.is_null() || id.is_string() || id.is_number(); }

constexpr std::string_view kSubscribeSuffix = "_subscribe";
constexpr std::string_view kUnsubscribeSuffix = "_unsubscribe";

// The text must be longer than the suffix, so a bare "_subscribe" doesn't match. Neither does
// "test_unsubscribe" match "_subscribe", as its last ten characters are "nsubscribe".
bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() > suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The answer objects are written by hand, members in the order a tree of them is written (keys
// sorted), so a result given as text is copied into place once.
std::string resultText(const json& id, std::string_view result) {
  std::string idText = Dump(id);
  std::string out;
  // The fixed parts take 33 bytes, so 36 covers them without a second allocation. With id 1 and
  // result [1] the answer is 37 bytes long and 40 are reserved.
  out.reserve(result.size() + idText.size() + 36);
  out += R"({"id":)";
  out += idText;
  out += R"(,"jsonrpc":"2.0","result":)";
  // Copied in unchecked, so result must already be one complete JSON value.
  out += result;
  out += '}';
  return out;
}

std::string errorText(const json& id, const RpcError& err) { return Dump(ErrorResponse(id, err)); }

// Used where a message is refused before handleCall sees it. A batch has no id of its own, so it
// gets one error with a null id.
json idOf(const json& message) {
  if (!message.is_object()) return json();
  auto it = message.find("id");
  return it != message.end() && validID(*it) ? *it : json();
}

// asValue turns an answer text back into a value for callers that want one.
json asValue(const std::string& text) {
  // Empty text means that nothing is to be sent, which ReplyFn expresses as null.
  if (text.empty()) return json();
  // No depth bound here: max_depth limits requests, and a handler's result may nest deeper.
  auto parsed = ParseMessage(text, SIZE_MAX);
  return parsed ? std::move(*parsed) : json();
}

}  // namespace

json ErrorResponse(const json& id, const RpcError& err) {
  json e{{"code", err.code}, {"message", err.message}};
  // The data member is left out when the error has none, rather than written as null.
  if (err.data) e["data"] = *err.data;
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"error", std::move(e)}};
}

Server::Server(ServerOptions options, std::shared_ptr<WorkerPool> pool)
    : options_(options), pool_(pool ? std::move(pool) : std::make_shared<WorkerPool>()) {}

Server::~Server() { Stop(); }

Status Server::RegisterName(const std::string& ns, const std::shared_ptr<Service>& service) {
  // dispatch splits a method at its first underscore, so a namespace "a_b" could never be reached:
  // "a_b_c" is looked up in "a".
  if (ns.empty() || ns.find('_') != std::string::npos) {
    return Err("invalid namespace \"" + ns + "\"");
  }
  if (!service || service->Empty()) {
    return Err("service " + ns + " doesn't have any suitable methods/subscriptions to expose");
  }
  // Exclusive, while the lookups take the lock shared, so services can be added while calls are
  // being served.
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

const MethodEntry* Server::findMethod(std::string_view ns, std::string_view name) const {
  // The lock covers only the search, and the entry is used after it is released. That relies on
  // services never being taken out of namespaces_; a method that removes one would have to keep it
  // alive for running calls.
  std::shared_lock lock(mu_);
  auto it = namespaces_.find(ns);
  if (it == namespaces_.end()) return nullptr;
  // The latest registration wins, as a service registered later overrides an earlier one.
  for (auto s = it->second.services.rbegin(); s != it->second.services.rend(); ++s) {
    if (auto* e = (*s)->FindEntry(name)) return e;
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
  // ServeWire either returns the answer or passes it to the callback, never both, so reply runs
  // once. The callback holds a copy because reply is needed again on the next line.
  auto now = ServeWire(conn, text, [reply](std::string answer) { reply(asValue(answer)); });
  if (now) reply(asValue(*now));
}

// The message is already a tree, so max_depth, which ParseMessage applies, plays no part here.
void Server::Serve(const std::shared_ptr<Conn>& conn, json message, ReplyFn reply) {
  auto now = serve(conn, std::move(message), [reply](std::string answer) { reply(asValue(answer)); });
  if (now) reply(asValue(*now));
}

std::optional<std::string> Server::ServeWire(const std::shared_ptr<Conn>& conn, std::string_view text,
                                             TextReplyFn reply) {
  auto parsed = ParseMessage(text, options_.max_depth);
  if (!parsed) {
    // Text that doesn't parse counts as a failure but not as a request, so Failures can exceed
    // Requests.
    failures_++;
    return errorText(nullptr, parsed.error());
  }
  return serve(conn, std::move(*parsed), std::move(reply));
}

std::optional<std::string> Server::serve(const std::shared_ptr<Conn>& conn, json message, TextReplyFn reply) {
  // Without this check an empty batch would run inline, produce empty text and so get no answer at
  // all.
  if (message.is_array() && message.empty()) {
    return errorText(nullptr, RpcError(kInvalidRequest, "empty batch"));
  }
  // Refused as a whole before any call runs: with the default limit, 1000 calls pass and 1001 get
  // a single error.
  if (message.is_array() && message.size() > options_.max_batch) {
    return errorText(nullptr, RpcError(kInvalidRequest, "batch too large"));
  }
  if (stopped_) return errorText(idOf(message), RpcError(kServerError, "server is shutting down"));
  if (runsInline(message)) {
    Activations none;  // subscribing never runs inline
    return message.is_array() ? handleBatch(conn, message, none) : handleCall(conn, message, none);
  }
  // fetch_add gives the count before this request. With a limit of 256, the requests that see 0 to
  // 255 go on, and one that sees 256 takes its increment back and is refused. A batch counts as
  // one, and inline messages are not counted.
  if (conn->inflight.fetch_add(1) >= options_.max_inflight_per_conn) {
    conn->inflight.fetch_sub(1);
    return errorText(idOf(message), RpcError(kLimitExceeded, "too many requests in flight on this connection"));
  }
  // Taken now because message is moved into the task, and the id is still needed if the pool
  // refuses it.
  json id = idOf(message);
  // self keeps the server alive until the task is done, even if its owner lets go of it meanwhile.
  auto task = [self = shared_from_this(), this, conn = conn, message = std::move(message), reply = std::move(reply)]() mutable {
    Activations act;
    std::string answer = message.is_array() ? handleBatch(conn, message, act) : handleCall(conn, message, act);
    // Released before the reply, so a peer that sends its next request on getting this answer
    // doesn't find the slot still taken.
    conn->inflight.fetch_sub(1);
    // The connection is let go before answering: once the peer has its answer, its endpoint may
    // be torn down, and a session that this task held would die afterwards, its socket outliving
    // the I/O context it belongs to.
    conn.reset();
    reply(std::move(answer));
    // Activated last, so that the answer carrying the subscription id is handed over before the
    // notifications start.
    for (auto& sub : act) sub->Activate();
  };
  if (!pool_->Submit(std::move(task))) {
    // The pool is gone: answer here rather than drop the request.
    conn->inflight.fetch_sub(1);
    return errorText(id, RpcError(kServerError, "server is shutting down"));
  }
  return std::nullopt;
}

// The early returns follow the checks of handleCall and dispatch: whatever those would reject
// without running a handler is answered on the calling thread.
bool Server::callRunsInline(const json& req) const {
  // Malformed calls are answered with an error, which is cheap as well.
  if (!req.is_object()) return true;
  auto method = req.find("method");
  if (method == req.end() || !method->is_string()) return true;
  std::string_view name = method->get_ref<const std::string&>();
  auto sep = name.find('_');
  if (sep == std::string_view::npos || sep == 0) return true;
  // Subscribing activates its subscription after the answer is handed over, on the pool.
  if (endsWith(name, kSubscribeSuffix) || endsWith(name, kUnsubscribeSuffix)) return false;
  const MethodEntry* e = findMethod(name.substr(0, sep), name.substr(sep + 1));
  // An unknown method only yields an error, so it needs no pool thread either.
  return !e || e->runs == Runs::kInline;
}

bool Server::runsInline(const json& message) const {
  if (!message.is_array()) return callRunsInline(message);
  for (const auto& req : message) {
    // One call that needs the pool sends the whole batch there, which keeps its calls in order on
    // one thread.
    if (!callRunsInline(req)) return false;
  }
  return true;
}

std::string Server::handleBatch(const std::shared_ptr<Conn>& conn, const json& batch, Activations& act) {
  std::string out;
  for (const auto& req : batch) {
    std::string r = handleCall(conn, req, act);
    if (r.empty()) continue;
    // The bracket is opened by the first answer, not up front. Answers A, none and B give [A,B],
    // and a batch of notifications alone gives empty text instead of [].
    out += out.empty() ? '[' : ',';
    out += r;
  }
  if (!out.empty()) out += ']';
  return out;
}

std::string Server::handleCall(const std::shared_ptr<Conn>& conn, const json& req, Activations& act) {
  requests_++;
  if (!req.is_object()) {
    failures_++;
    return errorText(nullptr, RpcError(kInvalidRequest, "invalid request"));
  }
  // Only a missing id makes a notification. An explicit "id":null is answered, with a null id.
  const bool notification = !req.contains("id");
  json id = notification ? json() : req["id"];
  if (!validID(id)) {
    failures_++;
    return errorText(nullptr, RpcError(kInvalidRequest, "invalid request: bad id"));
  }
  auto version = req.find("jsonrpc");
  auto method = req.find("method");
  auto params = req.find("params");
  RpcResult<std::string> result;
  if (version == req.end() || *version != "2.0") {
    result = RpcErr(kInvalidRequest, "invalid request: jsonrpc must be \"2.0\"");
  } else if (method == req.end() || !method->is_string()) {
    result = RpcErr(kInvalidRequest, "invalid request: method must be a string");
  } else if (params != req.end() && !params->is_array() && !params->is_object() && !params->is_null()) {
    result = RpcErr(kInvalidParams, "invalid params: must be an array or an object");
  } else if (params == req.end() || params->is_null()) {
    // Absent and null params both reach the handler as an empty array.
    result = dispatch(conn, method->get_ref<const std::string&>(), json::array(), act);
  } else {
    result = dispatch(conn, method->get_ref<const std::string&>(), *params, act);
  }
  // A failed notification is counted, though its sender is never told.
  if (!result) failures_++;
  if (notification) return std::string();
  return result ? resultText(id, *result) : errorText(id, result.error());
}

RpcResult<std::string> Server::dispatch(const std::shared_ptr<Conn>& conn, const std::string& method,
                                        const json& params, Activations& act) {
  // The first underscore separates the two parts, so "a_b_c" is method "b_c" in namespace "a".
  auto sep = method.find('_');
  if (sep == std::string::npos || sep == 0) return std::unexpected(MethodNotFound(method));
  std::string_view ns = std::string_view(method).substr(0, sep);
  std::string_view name = std::string_view(method).substr(sep + 1);
  auto text = [](RpcResult<json> r) -> RpcResult<std::string> {
    if (!r) return std::unexpected(r.error());
    return Dump(*r);
  };
  // The rest of the name must be exactly "unsubscribe". Something like "test_x_unsubscribe" ends
  // the same way but is looked up as an ordinary method. The namespace isn't passed on, as the id
  // alone picks the subscription.
  if (endsWith(method, kUnsubscribeSuffix) && name == kUnsubscribeSuffix.substr(1)) {
    return text(unsubscribe(conn, params));
  }
  if (endsWith(method, kSubscribeSuffix) && name == kSubscribeSuffix.substr(1)) {
    return text(subscribe(conn, std::string(ns), params, act));
  }
  const MethodEntry* e = findMethod(ns, name);
  if (!e) return std::unexpected(MethodNotFound(method));
  try {
    // An entry with a text handler has its result passed on as written; for the others the
    // returned value is dumped to text.
    if (!e->text) return text(e->fn(params));
    auto raw = e->text(params);
    if (!raw) return std::unexpected(raw.error());
    return std::move(raw->text);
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
  // The handler gets the arguments after the name: ["counter","0x2710"] becomes ["0x2710"].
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
    // The handler was given sub before it failed and may have kept it, so it is closed explicitly.
    sub->Close();
    return std::unexpected(st.error());
  }
  if (!conn->AddSubscription(sub, options_.max_subscriptions_per_conn)) {
    return RpcErr(kLimitExceeded, "too many subscriptions on this connection (" +
                                      std::to_string(options_.max_subscriptions_per_conn) + ")");
  }
  // Not started here: the task in serve activates it after the reply.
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

// Sets the flag and waits for nothing. serve tests it before queueing, so calls already queued
// still run and are answered.
void Server::Stop() { stopped_ = true; }

}  // namespace eth::rpc
