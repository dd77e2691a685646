#include "vantor/server/socket_server.h"

#include <pthread.h>

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

#include "vantor/server/close_signal.h"
#include "vantor/server/dispatch.h"
#include "vantor/server/queue.h"
#include "wire/buffered.h"
#include "wire/message.h"
#include "wire/varint.h"

namespace orvane::server {

namespace {

// Named threads show up as such in ps, top and debuggers (and let tests count them).
template <class F>
std::thread namedThread(const char* name, F&& f) {
  std::thread t(std::forward<F>(f));
  pthread_setname_np(t.native_handle(), name);
  return t;
}

}  // namespace

struct SocketServer::connection {
  int32_t id;
  std::shared_ptr<Conn> conn;
  CloseSignal closeSignal;
  BoundedQueue<types::Response> responses{kResponseQueueSize, kResponseWakeBatch};
  std::thread requestThread;
  std::thread responseThread;
};

SocketServer::SocketServer(std::string address, std::shared_ptr<types::Application> app)
    : BaseService(nullptr, "VantorServer"), app_(std::move(app)) {
  std::tie(proto_, addr_) = SplitAddress(address);
  preparer_ = dynamic_cast<types::Preparer*>(app_.get());
}

SocketServer::~SocketServer() {
  // A server dropped while running still ends its threads.
  if (IsRunning()) {
    Stop();
  } else {
    OnStop();
  }
}

std::shared_ptr<SocketServer> NewSocketServer(std::string address,
                                              std::shared_ptr<types::Application> app) {
  return std::make_shared<SocketServer>(std::move(address), std::move(app));
}

std::string SocketServer::ListenAddress() const {
  return listener_ ? listener_->Address() : std::string();
}

std::vector<int32_t> SocketServer::ConnectionIDs() {
  std::lock_guard lock(connsMtx_);
  std::vector<int32_t> ids;
  for (const auto& [id, conn] : conns_) ids.push_back(id);
  return ids;
}

eth::Status SocketServer::OnStart() {
  auto listener = Listener::Listen(proto_, addr_);
  if (!listener) return std::unexpected(listener.error());
  listener_ = std::move(*listener);
  if (preparer_ != nullptr) preparePool_ = std::make_unique<PreparePool>();
  acceptThread_ = namedThread("vantor-accept", [this] { acceptLoop(); });
  return {};
}

void SocketServer::OnStop() {
  if (listener_) listener_->Close();
  if (acceptThread_.joinable()) acceptThread_.join();
  {
    std::lock_guard lock(connsMtx_);
    for (auto& [id, conn] : conns_) (void)conn->Close();
    conns_.clear();
  }
  std::map<int32_t, std::thread> watchers;
  {
    std::lock_guard lock(watchersMtx_);
    watchers.swap(watchers_);
    finishedWatchers_.clear();
  }
  for (auto& [id, t] : watchers) t.join();
  preparePool_.reset();  // every request thread has ended
}

void SocketServer::acceptLoop() {
  for (;;) {
    (void)Logger()->Info("Waiting for new connection...");
    auto fd = listener_->Accept();
    if (!fd) {
      if (!IsRunning()) return;
      (void)Logger()->Error("Failed to accept connection: " + fd.error().what());
      // A persistent failure (out of descriptors) must not spin the processor.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    (void)Logger()->Info("Accepted a new connection");
    startConnection(*fd);
    joinFinishedWatchers();
  }
}

void SocketServer::startConnection(int fd) {
  auto c = std::make_shared<connection>();
  c->conn = std::make_shared<Conn>(fd);
  {
    std::lock_guard lock(connsMtx_);
    c->id = nextConnID_++;
    conns_[c->id] = c->conn;
  }
  c->requestThread = namedThread("vantor-request", [this, c] { requestLoop(c); });
  c->responseThread = namedThread("vantor-response", [this, c] { responseLoop(c); });
  std::lock_guard lock(watchersMtx_);
  watchers_[c->id] = namedThread("vantor-watcher", [this, c] { watch(c); });
}

void SocketServer::requestLoop(const std::shared_ptr<connection>& c) {
  wire::BufferedReader reader(*c->conn, kConnReadBufferSize);
  // Requests read and not yet run, oldest first, each with its preparation if it has one. A
  // deque keeps each request in place while the others come and go, as its work refers to it.
  struct readRequest {
    types::Request req;
    std::shared_ptr<PreparedWork> work;
  };
  std::deque<readRequest> ahead;
  // However the loop ends, no work may run on a request after it is gone.
  struct claimAll {
    std::deque<readRequest>& ahead;
    ~claimAll() {
      for (auto& r : ahead)
        if (r.work) r.work->Claim();
    }
  } guard{ahead};
  std::optional<eth::Error> readError;  // ends the connection once the requests before it ran
  auto readOne = [&] {
    types::Request req;
    if (auto st = wire::ReadMessage(reader, req); !st) {
      readError = st.error();
      return false;
    }
    ahead.push_back({std::move(req), nullptr});
    return true;
  };
  for (;;) {
    if (ahead.empty()) {
      if (!readError) {
        // Before waiting for more input, hand the writer what is queued, so responses are
        // never held back while the connection is idle.
        if (reader.Buffered() == 0) c->responses.Wake();
        readOne();
      }
      if (readError) {
        if (wire::IsEOF(*readError)) {
          c->closeSignal.Put(*readError);
        } else {
          c->closeSignal.Put(eth::Error("Error reading message: " + readError->what()));
        }
        return;
      }
    }
    // Whole frames already buffered are read now, so that their preparation starts while the
    // ones before them run.
    while (preparer_ != nullptr && !readError && ahead.size() < kReadAhead && wire::FrameBuffered(reader.Peek()) &&
           readOne()) {
      if (auto work = preparer_->Prepare(ahead.back().req)) ahead.back().work = preparePool_->Submit(std::move(work));
    }
    readRequest& next = ahead.front();
    const bool flush = next.req.value_case() == types::Request::kFlush;
    // Room first, then the application lock: a peer that pipelines and stops reading fills only
    // its own queue and must not stall every other connection, the consensus engine's included.
    // A closed queue means the connection is gone; the request is not run for nobody.
    if (!c->responses.WaitForRoom()) return;
    if (next.work) next.work->Claim();
    {
      std::lock_guard lock(appMtx_);
      (void)c->responses.Push(Dispatch(*app_, next.req), flush);  // never waits: this thread made room
    }
    ahead.pop_front();
  }
}

void SocketServer::responseLoop(const std::shared_ptr<connection>& c) {
  wire::BufferedWriter writer(*c->conn, kConnBufferSize);
  std::deque<types::Response> batch;
  while (c->responses.PopAll(batch)) {
    for (const auto& res : batch) {
      if (auto st = wire::WriteMessage(res, writer); !st) {
        c->closeSignal.Put(eth::Error("Error writing message: " + st.error().what()));
        return;
      }
      if (res.has_flush()) {
        if (auto st = writer.Flush(); !st) {
          c->closeSignal.Put(eth::Error("Error flushing write buffer: " + st.error().what()));
          return;
        }
      }
    }
  }
}

void SocketServer::watch(const std::shared_ptr<connection>& c) {
  std::optional<eth::Error> first = c->closeSignal.Wait();
  if (!first) {
    (void)Logger()->Error("Connection was closed.");
  } else if (wire::IsEOF(*first)) {
    (void)Logger()->Error("Connection was closed by client");
  } else {
    (void)Logger()->Error("Connection error", "error", *first);
  }
  {
    std::lock_guard lock(connsMtx_);
    conns_.erase(c->id);
    if (auto st = c->conn->Close(); !st) {
      (void)Logger()->Error("Error in closing connection", "error", st.error());
    }
  }
  // The response thread would otherwise wait for a response that never comes, and a request
  // thread blocked on a full queue would hold the application lock for good.
  c->responses.Close();
  c->requestThread.join();
  c->responseThread.join();
  std::lock_guard lock(watchersMtx_);
  finishedWatchers_.push_back(c->id);
}

void SocketServer::joinFinishedWatchers() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(watchersMtx_);
    for (int32_t id : finishedWatchers_) {
      auto it = watchers_.find(id);
      if (it == watchers_.end()) continue;
      done.push_back(std::move(it->second));
      watchers_.erase(it);
    }
    finishedWatchers_.clear();
  }
  for (auto& t : done) t.join();
}

}  // namespace orvane::server
