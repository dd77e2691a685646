#pragma once
// EventSystem reads the chain and pool events of the event mux on one thread of its own and hands
// them to its subscribers: new heads, logs (removed ones flagged after a reorganisation) and
// pending transaction hashes. Subscribers' callbacks run on that thread and must not block.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ethlib/core/event_mux.h"
#include "ethlib/ethapi/filters/criteria.h"

namespace eth::ethapi {

class EventSystem {
 public:
  using Id = uint64_t;
  using HeadFn = std::function<void(const Block&)>;
  using LogsFn = std::function<void(const std::vector<Log>&)>;
  using TxsFn = std::function<void(const std::vector<Hash>&)>;
  // TickFn runs on the event thread about once per tick, events or not (filter expiry).
  using TickFn = std::function<void()>;

  explicit EventSystem(std::shared_ptr<TypeMux> mux, std::chrono::milliseconds tick = std::chrono::seconds(1));
  // The destructor stops the thread; it may run on the event thread itself (a callback that
  // dropped the last owner), in which case the thread finishes on its own.
  ~EventSystem();
  EventSystem(const EventSystem&) = delete;
  EventSystem& operator=(const EventSystem&) = delete;

  Id SubscribeHeads(HeadFn fn);
  Id SubscribeLogs(FilterCriteria criteria, LogsFn fn);
  Id SubscribePendingTxs(TxsFn fn);
  void SetTick(TickFn fn);
  void Unsubscribe(Id id);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace eth::ethapi
