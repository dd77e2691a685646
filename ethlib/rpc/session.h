#pragma once
// The scaffold the network endpoints (HTTP, WebSocket, IPC) share: one I/O thread, a listener
// with a bounded connection count, the set of live sessions a stopping endpoint releases, and
// the session base that holds a connection slot and dispatches request texts to the server. A
// transport adds only its framing: how a request is read and how an answer is written.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ethlib/common/error.h"
#include "ethlib/rpc/endpoint.h"
#include "ethlib/rpc/io_runner.h"
#include "ethlib/rpc/server.h"
#include "ethlib/rpc/tcp_listener.h"

namespace eth::rpc {

// SessionContext: what each session receives from its endpoint.
struct SessionContext {
  std::shared_ptr<Server> rpc;
  const EndpointOptions* options = nullptr;
  std::shared_ptr<Lifeline> lifeline;
  std::shared_ptr<ConnCounter> counter;
};

// Session holds its connection slot (released when it ends, with its subscriptions) and
// dispatches requests: the text goes to the server's worker pool and the answer comes back on
// the I/O thread, to the session only if it still exists.
class Session : public Conn, public Abandonable {
 public:
  explicit Session(SessionContext ctx) : ctx_(std::move(ctx)) {}
  ~Session() override {
    CloseSubscriptions();
    ctx_.counter->Release();
  }

 protected:
  // Dispatch serves text for self; deliver(*session, answer text) runs on the I/O thread: at once
  // when the answer is ready without the pool (inline methods, refusals), else posted back. A
  // request that needs no answer (notifications only) delivers nothing unless always is set.
  template <typename Self, typename Deliver>
  void Dispatch(const std::shared_ptr<Self>& self, std::string_view text, bool always, Deliver deliver) {
    std::weak_ptr<Self> weak = self;
    auto now = ctx_.rpc->ServeWire(self, text, [weak, lifeline = ctx_.lifeline, always, deliver](std::string out) {
      if (out.empty() && !always) return;
      lifeline->Post([weak, out = std::move(out), deliver]() mutable {
        if (auto s = weak.lock()) deliver(*s, std::move(out));
      });
    });
    if (now && (always || !now->empty())) deliver(*self, std::move(*now));
  }
  const EndpointOptions& Options() const { return *ctx_.options; }
  const std::shared_ptr<Lifeline>& GetLifeline() const { return ctx_.lifeline; }
  const std::shared_ptr<Server>& Rpc() const { return ctx_.rpc; }

 private:
  SessionContext ctx_;
};

// StreamSession: a session that streams answers and notifications to its peer in order over one
// outbound queue (WebSocket, IPC). The queue is bounded by max_outbound_bytes: a peer that stops
// reading loses its connection instead of our memory. The session keeps itself alive while its
// socket is open.
class StreamSession : public Session {
 public:
  using Session::Session;

  bool SupportsSubscriptions() const override { return true; }
  bool Push(json message) override;
  // Abandon runs once the I/O thread has ended: the socket is closed so that a session that a
  // running call still holds releases nothing of the I/O context when it dies later.
  void Abandon() override {
    CloseSocket();
    hold_.reset();
  }

 protected:
  // Open marks the socket open: the session lives until Fail.
  void Open() { hold_ = std::static_pointer_cast<StreamSession>(shared_from_this()); }
  // Serve dispatches one request; its answer joins the outbound queue.
  void Serve(std::string_view text);
  // Enqueue queues a framed text (I/O thread); CloseAfterWrite hangs up once the queue drains.
  void Enqueue(std::string text);
  void CloseAfterWrite() { closeAfterWrite_ = true; }
  // Fail closes the connection and ends the subscriptions (I/O thread; idempotent).
  void Fail();

  // The transport's framing of one text, and its writing and closing of the socket.
  virtual std::string Frame(std::string text) { return text; }
  virtual void AsyncWrite(const std::string& frame, std::function<void(bool ok)> done) = 0;
  virtual void CloseSocket() = 0;

 private:
  void writeFront();

  std::deque<std::string> out_;
  std::atomic<size_t> queuedBytes_{0};
  bool closed_ = false;
  bool closeAfterWrite_ = false;
  std::shared_ptr<StreamSession> hold_;
};

// EndpointCore: the I/O thread, listener and live sessions of one endpoint. Listen makes a
// Session of type S for each accepted connection; open binds the listener (TCP or Unix).
template <typename Protocol>
class EndpointCore {
 public:
  using ListenerT = Listener<Protocol>;

  EndpointCore(std::shared_ptr<Server> rpc, EndpointOptions options) : rpc_(std::move(rpc)), options_(std::move(options)) {}

  bool Running() const { return listener_ != nullptr; }

  // Listen opens a listener with open(listener) and starts the I/O thread; the result is what
  // open returned.
  template <typename S, typename Open>
  auto Listen(Open open) -> decltype(open(std::declval<ListenerT&>())) {
    auto listener = std::make_unique<ListenerT>(
        io_.Context(), options_.max_connections,
        [this](typename ListenerT::Socket socket, std::shared_ptr<ConnCounter> counter) {
          auto s = std::make_shared<S>(std::move(socket),
                                       SessionContext{rpc_, &options_, io_.GetLifeline(), std::move(counter)});
          sessions_.Add(s);
          s->Run();
        });
    auto opened = open(*listener);
    if (!opened) return opened;
    listener_ = std::move(listener);
    io_.Start();
    return opened;
  }

  // Stop refuses new calls, ends the I/O thread and releases every session.
  void Stop() {
    if (!listener_) return;
    rpc_->Stop();
    io_.Stop();
    sessions_.AbandonAll();
    listener_.reset();
  }

 private:
  std::shared_ptr<Server> rpc_;
  EndpointOptions options_;
  IoRunner io_;
  std::unique_ptr<ListenerT> listener_;
  SessionSet sessions_;
};

}  // namespace eth::rpc
