#pragma once
// A service for the tests and benchmarks of this folder and of the node container.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ethlib/rpc/hexutil.h"
#include "ethlib/rpc/service.h"
#include "ethlib/rpc/conn.h"

namespace eth::rpc::testing {

// Gate blocks calls until it is opened.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waiting{0};
  void Wait() {
    waiting++;
    std::unique_lock lock(mu);
    cv.wait(lock, [this] { return open; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

// TestService: echo, add (two quantities), fail (error with data), crash (throws), block (waits
// on the gate), notes (counts notifications sent without id); subscription "counter" sends the
// numbers 0..n-1 at once (before the client has the id, which the server must hold back).
inline std::shared_ptr<Service> NewTestService(std::shared_ptr<Gate> gate = std::make_shared<Gate>(),
                                               std::shared_ptr<std::atomic<int>> notes =
                                                   std::make_shared<std::atomic<int>>(0)) {
  auto s = std::make_shared<Service>();
  s->Method("echo", [](const json& p) -> RpcResult<json> { return p; });
  s->Method("add", [](const json& p) -> RpcResult<json> {
    auto a = DecodeQuantity64(Param(p, 0));
    if (!a) return std::unexpected(a.error());
    auto b = DecodeQuantity64(Param(p, 1));
    if (!b) return std::unexpected(b.error());
    return EncodeQuantity(*a + *b);
  });
  s->Method("fail", [](const json&) -> RpcResult<json> {
    return std::unexpected(RpcError(3, "execution reverted", json("0x01")));
  });
  s->Method("crash", [](const json&) -> RpcResult<json> { throw std::runtime_error("boom"); });
  s->Method("block", [gate](const json&) -> RpcResult<json> {
    gate->Wait();
    return json("released");
  });
  s->Method("note", [notes](const json&) -> RpcResult<json> {
    (*notes)++;
    return json(nullptr);
  });
  s->SubscriptionKind("counter", [](const json& p, std::shared_ptr<Subscription> sub) -> RpcResult<void> {
    auto n = DecodeQuantity64(Param(p, 0));
    if (!n) return std::unexpected(n.error());
    for (uint64_t i = 0; i < *n; ++i) sub->Notify(json(i));
    return {};
  });
  s->SubscriptionKind("ticker", [](const json&, std::shared_ptr<Subscription> sub) -> RpcResult<void> {
    // Ticks every few milliseconds until the subscription closes.
    std::thread([sub] {
      for (uint64_t i = 0; sub->Notify(json(i)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }).detach();
    return {};
  });
  return s;
}

}  // namespace eth::rpc::testing
