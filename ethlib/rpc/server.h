#pragma once
// The transport-agnostic JSON-RPC 2.0 server: a registry of namespaces and the dispatch of single
// and batch requests, notifications and subscriptions onto a worker pool. Always held by a
// shared_ptr (calls on the pool keep it alive).

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ethlib/common/error.h"
#include "ethlib/rpc/conn.h"
#include "ethlib/rpc/errors.h"
#include "ethlib/rpc/json_text.h"
#include "ethlib/rpc/service.h"
#include "ethlib/rpc/worker_pool.h"

namespace eth::rpc {

struct ServerOptions {
  size_t max_batch = 1000;           // calls in one batch
  int max_inflight_per_conn = 256;   // requests of one connection queued or running
  size_t max_depth = kMaxJsonDepth;  // JSON nesting of a request
  // Live subscriptions of one connection; each holds the producer's resources until it ends.
  size_t max_subscriptions_per_conn = 1024;
};

// Reply receives the answer to one message: an object, an array for a batch, or null when the
// message held only notifications and nothing is to be sent.
using ReplyFn = std::function<void(json reply)>;
// TextReplyFn receives the same answer as JSON text, empty when nothing is to be sent.
using TextReplyFn = std::function<void(std::string reply)>;

class Server : public std::enable_shared_from_this<Server> {
 public:
  explicit Server(ServerOptions options = {}, std::shared_ptr<WorkerPool> pool = nullptr);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // RegisterName adds a service's methods under ns; a second service in one namespace adds to it.
  Status RegisterName(const std::string& ns, const std::shared_ptr<Service>& service);

  // Serve answers one decoded message. The reply comes from a pool thread (or at once for
  // malformed input); calls of one message run in order, different messages run concurrently.
  void Serve(const std::shared_ptr<Conn>& conn, json message, ReplyFn reply);
  // ServeText parses the text with the server's bounds first; a parse failure is answered at once.
  void ServeText(const std::shared_ptr<Conn>& conn, std::string_view text, ReplyFn reply);
  // ServeWire is ServeText for a transport: the answer comes as text, written without a tree of
  // the whole answer. An answer that is ready at once (malformed input, refusals, methods that
  // run inline) is returned and reply is never called; otherwise the result is nullopt and reply
  // receives the answer from a pool thread.
  std::optional<std::string> ServeWire(const std::shared_ptr<Conn>& conn, std::string_view text, TextReplyFn reply);

  // Stop refuses new calls (they are answered with an error). Calls already running finish on
  // their own; each holds the server alive, so Stop may be called from inside a handler.
  void Stop();

  // Modules lists the namespaces with their versions ("1.0").
  std::map<std::string, std::string> Modules() const;
  // Counters for diagnostics.
  uint64_t Requests() const { return requests_.load(); }
  uint64_t Failures() const { return failures_.load(); }
  const ServerOptions& Options() const { return options_; }

 private:
  struct Namespace {
    std::vector<std::shared_ptr<Service>> services;
  };
  // pendingActivation is filled by subscribe calls and activated after the reply is handed over.
  using Activations = std::vector<std::shared_ptr<Subscription>>;

  // serve answers a decoded message as ServeWire does.
  std::optional<std::string> serve(const std::shared_ptr<Conn>& conn, json message, TextReplyFn reply);
  // runsInline: every call of the message may be answered on the calling thread.
  bool runsInline(const json& message) const;
  bool callRunsInline(const json& req) const;
  // Answers as JSON text; "" for notifications.
  std::string handleBatch(const std::shared_ptr<Conn>& conn, const json& batch, Activations& act);
  std::string handleCall(const std::shared_ptr<Conn>& conn, const json& req, Activations& act);
  // dispatch gives the result of one call as JSON text.
  RpcResult<std::string> dispatch(const std::shared_ptr<Conn>& conn, const std::string& method,
                                  const json& params, Activations& act);
  RpcResult<json> subscribe(const std::shared_ptr<Conn>& conn, const std::string& ns,
                            const json& params, Activations& act);
  RpcResult<json> unsubscribe(const std::shared_ptr<Conn>& conn, const json& params);
  const MethodEntry* findMethod(std::string_view ns, std::string_view name) const;
  const SubscribeFn* findSubscription(const std::string& ns, const std::string& name) const;

  const ServerOptions options_;
  std::shared_ptr<WorkerPool> pool_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Namespace, std::less<>> namespaces_;
  std::atomic<bool> stopped_{false};
  std::atomic<uint64_t> requests_{0};
  std::atomic<uint64_t> failures_{0};
};

// ErrorResponse builds the JSON-RPC error object answered for id.
json ErrorResponse(const json& id, const RpcError& err);

}  // namespace eth::rpc
