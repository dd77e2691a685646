/*
 * Links a client to a server in the same process, passing json objects directly with no text or
 * socket between them. Requests go from send into Serve, and both answers and server pushes come
 * back through onMessage. The callbacks hold the client weakly, so whatever arrives after the
 * client is gone is dropped.
 */
#include "ethlib/rpc/client.h"
#include "ethlib/rpc/server.h"

namespace eth::rpc {
namespace {

class InprocClient;

// InprocConn is the server's view of an in-process client; it hands messages straight over.
class InprocConn : public Conn {
 public:
  explicit InprocConn(std::function<void(const json&)> deliver) : deliver_(std::move(deliver)) {}
  bool SupportsSubscriptions() const override { return true; }
  bool Push(json message) override {
    std::lock_guard lock(mu_);
    if (!deliver_) return false;
    deliver_(message);
    return true;
  }
  // Push holds the same mutex while it delivers, so this waits for a running delivery; later
  // pushes return false.
  void Detach() {
    std::lock_guard lock(mu_);
    deliver_ = nullptr;
  }

 private:
  std::mutex mu_;
  std::function<void(const json&)> deliver_;
};

class InprocClient : public StreamClient {
 public:
  explicit InprocClient(std::shared_ptr<Server> server) : server_(std::move(server)) {}
  // Cannot be part of the constructor, because shared_from_this needs an owning shared_ptr first.
  // It must run before send, which hands conn_ to the server.
  void Init() {
    std::weak_ptr<InprocClient> weak = std::static_pointer_cast<InprocClient>(shared_from_this());
    conn_ = std::make_shared<InprocConn>([weak](const json& m) {
      if (auto c = weak.lock()) c->onMessage(m);
    });
  }
  ~InprocClient() override { shutdown(); }

 protected:
  Status send(const json& message) override {
    std::weak_ptr<InprocClient> weak = std::static_pointer_cast<InprocClient>(shared_from_this());
    server_->Serve(conn_, message, [weak](json answer) {
      if (answer.is_null()) return;
      if (auto c = weak.lock()) c->onMessage(answer);
    });
    return {};
  }
  void shutdown() override {
    if (!conn_) return;
    conn_->Detach();
    conn_->CloseSubscriptions();
  }

 private:
  std::shared_ptr<Server> server_;
  std::shared_ptr<InprocConn> conn_;
};

}  // namespace

std::shared_ptr<Client> DialInProc(const std::shared_ptr<Server>& server) {
  auto c = std::make_shared<InprocClient>(server);
  c->Init();
  return c;
}

}  // namespace eth::rpc
