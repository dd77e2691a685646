/*
 * Builds JSON-RPC requests, hands them to a transport through exchange and turns the replies into
 * results. In StreamClient, exchange parks a promise under each request id, sends, and blocks
 * until the reading side settles it: onMessage passes answers to deliver, and onDisconnect fails
 * whatever still waits. mu_ guards the waiting calls, the subscription callbacks and the closed
 * and broken state. Sending, settling promises and running callbacks happen outside that lock.
 */
#include "ethlib/rpc/client.h"

#include "ethlib/rpc/json_text.h"

namespace eth::rpc {

Client::~Client() = default;

RpcResult<json> DecodeAnswer(const json& response) {
  if (!response.is_object()) return RpcErr(kClientError, "invalid JSON-RPC response");
  // An explicit null error counts as no error, and a real one wins over any result beside it. A
  // missing or non-integer code becomes 0.
  if (auto e = response.find("error"); e != response.end() && !e->is_null()) {
    int code = e->is_object() && e->contains("code") && (*e)["code"].is_number_integer()
                   ? (*e)["code"].get<int>() : 0;
    std::string message = e->is_object() && e->contains("message") && (*e)["message"].is_string()
                              ? (*e)["message"].get<std::string>() : "";
    if (message.empty()) message = "json-rpc error " + std::to_string(code);
    RpcError err(code, message);
    if (e->is_object() && e->contains("data")) err.data = (*e)["data"];
    return std::unexpected(err);
  }
  // Presence is what counts: a null result is a success.
  if (auto r = response.find("result"); r != response.end()) return *r;
  return RpcErr(kClientError, "no result in JSON-RPC response");
}

RpcResult<json> Client::Call(const std::string& method, json params) {
  json req{{"jsonrpc", "2.0"}, {"id", nextID()}, {"method", method}, {"params", std::move(params)}};
  // With no callback given, StreamClient does not register a string result as a subscription id.
  auto answer = exchange(req, nullptr);
  if (!answer) return std::unexpected(answer.error());
  return DecodeAnswer(*answer);
}

RpcResult<void> Client::Notify(const std::string& method, json params) {
  json req{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  auto answer = exchange(req, nullptr);
  if (!answer) return std::unexpected(answer.error());
  return {};
}

RpcResult<std::vector<RpcResult<json>>> Client::BatchCall(const std::vector<BatchElem>& calls) {
  json batch = json::array();
  std::vector<int64_t> ids;
  for (const auto& c : calls) {
    ids.push_back(nextID());
    batch.push_back({{"jsonrpc", "2.0"}, {"id", ids.back()}, {"method", c.method}, {"params", c.params}});
  }
  auto answer = exchange(batch, nullptr);
  if (!answer) return std::unexpected(answer.error());
  // The map points into *answer, so answer must stay alive until out is built. Replies may come in
  // any order: ids 7 and 8 answered as 8, 7 still come out as 7, 8. A repeated id keeps its last
  // reply.
  std::map<int64_t, const json*> by_id;
  if (answer->is_array()) {
    for (const auto& r : *answer) {
      if (r.is_object() && r.contains("id") && r["id"].is_number_integer()) by_id[r["id"].get<int64_t>()] = &r;
    }
  } else if (answer->is_object()) {
    // A batch refused as a whole answers with one error object.
    auto whole = DecodeAnswer(*answer);
    if (!whole) return std::unexpected(whole.error());
  }
  std::vector<RpcResult<json>> out;
  for (int64_t id : ids) {
    auto it = by_id.find(id);
    out.push_back(it == by_id.end() ? RpcErr(kClientError, "no result in JSON-RPC response")
                                    : DecodeAnswer(*it->second));
  }
  return out;
}

RpcResult<std::shared_ptr<ClientSubscription>> Client::Subscribe(const std::string& ns, json params, NotifyFn fn) {
  if (!supportsSubscriptions()) return RpcErr(kClientError, "notifications not supported");
  json req{{"jsonrpc", "2.0"}, {"id", nextID()}, {"method", ns + "_subscribe"}, {"params", std::move(params)}};
  auto answer = exchange(req, std::move(fn));
  if (!answer) return std::unexpected(answer.error());
  auto result = DecodeAnswer(*answer);
  if (!result) return std::unexpected(result.error());
  if (!result->is_string()) return RpcErr(kClientError, "invalid subscription id");
  // The weak pointer keeps the handle from prolonging the client's life; it works only if a
  // shared_ptr owns the client.
  return std::make_shared<ClientSubscription>(result->get<std::string>(), ns, weak_from_this());
}

RpcResult<void> ClientSubscription::Unsubscribe() {
  auto client = client_.lock();
  if (!client) return RpcErr(kClientError, "client is closed");
  // Dropping the callback first ends local lookups for this id even when the server call below
  // fails.
  client->forgetSubscription(id_);
  auto r = client->Call(ns_ + "_unsubscribe", json::array({id_}));
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<std::shared_ptr<Client>> Dial(const std::string& address, DialOptions options) {
  if (address.rfind("http://", 0) == 0) return DialHTTP(address, std::move(options));
  if (address.rfind("ws://", 0) == 0) return DialWebsocket(address, std::move(options));
  // Other schemes stop here instead of being taken for a socket path.
  if (address.find("://") != std::string::npos) return Err("no known transport for " + address);
  return DialIPC(address);
}

// StreamClient

RpcResult<json> StreamClient::exchange(const json& message, NotifyFn notify) {
  std::vector<std::pair<std::string, std::future<RpcResult<json>>>> waits;
  {
    std::lock_guard lock(mu_);
    if (closed_) return RpcErr(kClientError, "client is closed");
    if (!broken_.empty()) return RpcErr(kClientError, broken_);
    // Waits are registered before send, because an answer may arrive before send returns. Keys are
    // JSON text, so the number 5 and the string "5" stay apart.
    auto expect = [&](const json& req) {
      if (!req.contains("id")) return;
      auto p = std::make_shared<Pending>();
      p->notify = notify;
      std::string key = req["id"].dump();
      waits.emplace_back(key, p->answer.get_future());
      pending_[key] = p;
    };
    if (message.is_array()) {
      for (const auto& m : message) expect(m);
    } else {
      expect(message);
    }
  }
  // mu_ is free here, so the reading side can deliver while send blocks.
  if (auto st = send(message); !st) {
    std::lock_guard lock(mu_);
    for (auto& [key, _] : waits) pending_.erase(key);
    return RpcErr(kClientError, st.error().message);
  }
  if (waits.empty()) return json();
  if (!message.is_array()) return waits.front().second.get();
  json answers = json::array();
  for (auto& [key, f] : waits) {
    // One failed wait fails the whole batch, including answers already received.
    auto r = f.get();
    if (!r) return std::unexpected(r.error());
    answers.push_back(std::move(*r));
  }
  return answers;
}

void StreamClient::deliver(const json& response) {
  if (!response.is_object() || !response.contains("id")) return;
  std::shared_ptr<Pending> p;
  {
    std::lock_guard lock(mu_);
    auto it = pending_.find(response["id"].dump());
    if (it == pending_.end()) return;
    p = it->second;
    // Erasing under the lock leaves the promise to one side, either here or onDisconnect; setting
    // it twice would throw.
    pending_.erase(it);
    // Register the subscription before the caller learns its id, so no notification is missed.
    if (p->notify && response.contains("result") && response["result"].is_string()) {
      subs_[response["result"].get<std::string>()] = p->notify;
    }
  }
  p->answer.set_value(response);
}

void StreamClient::onMessage(const json& message) {
  if (message.is_array()) {
    for (const auto& m : message) deliver(m);
    return;
  }
  if (message.is_object() && message.contains("method") && !message.contains("id")) {
    const auto& params = message.contains("params") ? message["params"] : json();
    if (!params.is_object() || !params.contains("subscription")) return;
    NotifyFn fn;
    {
      std::lock_guard lock(mu_);
      auto it = subs_.find(params["subscription"].is_string() ? params["subscription"].get<std::string>() : "");
      if (it == subs_.end()) return;
      // Copied so that forgetSubscription can drop the entry while the callback runs unlocked.
      fn = it->second;
    }
    fn(params.contains("result") ? params["result"] : json());
    return;
  }
  deliver(message);
}

void StreamClient::onDisconnect(const std::string& why) {
  std::map<std::string, std::shared_ptr<Pending>> pending;
  std::string text;
  {
    std::lock_guard lock(mu_);
    // The first reason is kept and refuses later calls. It must not be empty, as exchange reads an
    // empty broken_ as a working channel.
    if (broken_.empty()) broken_ = why;
    pending.swap(pending_);
    subs_.clear();
    text = closed_ ? "client is closed" : why;
  }
  for (auto& [_, p] : pending) p->answer.set_value(RpcErr(kClientError, text));
}

void StreamClient::forgetSubscription(const std::string& id) {
  std::lock_guard lock(mu_);
  subs_.erase(id);
}

void StreamClient::Close() {
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    // Set before shutdown, so calls failed by the resulting disconnect report the close and not
    // the transport's reason.
    closed_ = true;
  }
  shutdown();
  // Releases calls still waiting even if the transport reported no disconnect.
  onDisconnect("client is closed");
}

}  // namespace eth::rpc
