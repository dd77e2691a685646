#pragma once
// JSON-RPC clients for tests, tools and the node itself: HTTP, WebSocket, IPC and in-process.

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ethlib/common/error.h"
#include "ethlib/rpc/errors.h"

namespace eth::rpc {

class Server;
class Client;

// NotifyFn receives the result of each notification, on the client's reading thread: it must
// return quickly and must not make calls on the same client.
using NotifyFn = std::function<void(const json& result)>;

class ClientSubscription {
 public:
  ClientSubscription(std::string id, std::string ns, std::weak_ptr<Client> client)
      : id_(std::move(id)), ns_(std::move(ns)), client_(std::move(client)) {}
  const std::string& ID() const { return id_; }
  // Unsubscribe asks the server to end the subscription; no notification arrives afterwards.
  RpcResult<void> Unsubscribe();

 private:
  std::string id_;
  std::string ns_;
  std::weak_ptr<Client> client_;
};

struct BatchElem {
  std::string method;
  json params = json::array();
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  virtual ~Client();

  // Call sends one request and waits for its answer. Errors: the server's error object (when its
  // message is empty the text is "json-rpc error <code>"), "no result in JSON-RPC response",
  // "client is closed", or the transport's failure (code 0).
  RpcResult<json> Call(const std::string& method, json params = json::array());
  // Notify sends a request without an id; no answer is awaited.
  RpcResult<void> Notify(const std::string& method, json params = json::array());
  // BatchCall sends the calls as one batch; the answers come back in the order of the calls.
  RpcResult<std::vector<RpcResult<json>>> BatchCall(const std::vector<BatchElem>& calls);
  // Subscribe calls <ns>_subscribe with params (the kind name first).
  RpcResult<std::shared_ptr<ClientSubscription>> Subscribe(const std::string& ns, json params, NotifyFn fn);

  virtual void Close() = 0;

 protected:
  // exchange sends one message and returns the reply (null when none is expected).
  virtual RpcResult<json> exchange(const json& message, NotifyFn notify) = 0;
  virtual bool supportsSubscriptions() const { return false; }
  virtual void forgetSubscription(const std::string& id) {}
  int64_t nextID() { return next_id_.fetch_add(1); }

  friend class ClientSubscription;

 private:
  std::atomic<int64_t> next_id_{1};
};

// DecodeAnswer turns one response object into a result or an error.
RpcResult<json> DecodeAnswer(const json& response);

// StreamClient is the shared half of the clients over a full-duplex channel: it matches answers
// to waiting calls by id and hands notifications to their subscriptions.
class StreamClient : public Client {
 public:
  void Close() override;

 protected:
  // send writes one message on the channel.
  virtual Status send(const json& message) = 0;
  // shutdown closes the channel; called once by Close.
  virtual void shutdown() = 0;

  void onMessage(const json& message);
  void onDisconnect(const std::string& why);
  RpcResult<json> exchange(const json& message, NotifyFn notify) override;
  bool supportsSubscriptions() const override { return true; }
  void forgetSubscription(const std::string& id) override;

 private:
  struct Pending {
    std::promise<RpcResult<json>> answer;
    NotifyFn notify;
  };
  void deliver(const json& response);

  std::mutex mu_;
  std::map<std::string, std::shared_ptr<Pending>> pending_;  // by id, as JSON text
  std::map<std::string, NotifyFn> subs_;
  bool closed_ = false;
  std::string broken_;
};

struct DialOptions {
  // Extra request headers (HTTP) or handshake headers (WebSocket), such as Origin.
  std::vector<std::pair<std::string, std::string>> headers;
};

Result<std::shared_ptr<Client>> DialHTTP(const std::string& url, DialOptions options = {});
Result<std::shared_ptr<Client>> DialWebsocket(const std::string& url, DialOptions options = {});
Result<std::shared_ptr<Client>> DialIPC(const std::string& path);
// Dial picks the transport from the address: http://, ws://, or else a Unix socket path.
Result<std::shared_ptr<Client>> Dial(const std::string& address, DialOptions options = {});
// DialInProc attaches to a server in this process; every call goes through the same dispatch as
// a network request, on the server's worker pool.
std::shared_ptr<Client> DialInProc(const std::shared_ptr<Server>& server);

}  // namespace eth::rpc
