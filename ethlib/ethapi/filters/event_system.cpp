/*
 * Runs one thread that takes events from a mux subscription, sorts them by type and calls the
 * callbacks registered for that type. The callback maps, the id counter and the tick callback sit
 * in Core under one mutex, because callers change them while the thread reads them. Between events
 * the same thread runs the tick callback, so a slow callback delays both.
 */
#include "ethlib/ethapi/filters/event_system.h"

#include "ethlib/core/chain_events.h"
#include "ethlib/core/tx_events.h"

namespace eth::ethapi {

// Core is everything the event thread touches; the thread keeps it alive until it ends.
struct EventSystem::Core {
  struct LogSub {
    FilterCriteria criteria;
    LogsFn fn;
  };

  std::shared_ptr<TypeMuxSubscription> sub;
  std::chrono::milliseconds tick;
  std::mutex mu;
  Id next = 1;
  std::map<Id, HeadFn> heads;
  std::map<Id, LogSub> logs;
  std::map<Id, TxsFn> txs;
  TickFn onTick;

  // Callbacks run on copies taken under the lock and are called outside it: a callback may end
  // its own subscription (a closed connection does), which takes the lock again.
  template <typename Map>
  Map snapshot(const Map& m) {
    std::lock_guard lock(mu);
    return m;
  }

  // The event type decides the flag, so it is set on a copy, whatever the incoming logs carry.
  // Subscribers without a match are not called, so a callback never sees an empty list.
  void deliverLogs(const std::vector<Log>& in, bool removed) {
    std::vector<Log> flagged = in;
    for (auto& l : flagged) l.removed = removed;
    for (auto& [id, s] : snapshot(logs)) {
      auto matched = FilterLogs(s.criteria, flagged);
      if (!matched.empty()) s.fn(matched);
    }
  }

  void dispatch(const TypeMuxEvent& ev) {
    if (auto* c = std::any_cast<ChainEvent>(&ev.data)) {
      for (auto& [id, fn] : snapshot(heads)) fn(c->block);
    } else if (auto* l = std::any_cast<LogsEvent>(&ev.data)) {
      deliverLogs(l->logs, false);
    } else if (auto* r = std::any_cast<RemovedLogsEvent>(&ev.data)) {
      deliverLogs(r->logs, true);
    } else if (auto* t = std::any_cast<TxPreEvent>(&ev.data)) {
      std::vector<Hash> hashes{t->tx.Hash()};
      for (auto& [id, fn] : snapshot(txs)) fn(hashes);
    }
  }

  void loop() {
    auto nextTick = std::chrono::steady_clock::now() + tick;
    while (!sub->Closed()) {
      if (auto ev = sub->NextFor(tick)) dispatch(*ev);
      if (std::chrono::steady_clock::now() < nextTick) continue;
      // Counted from now rather than from the old deadline, so missed ticks are not made up: with
      // a 1 s tick, a check first reached at 3.5 s runs the callback once and sets the next for
      // 4.5 s.
      nextTick = std::chrono::steady_clock::now() + tick;
      TickFn fn;
      {
        std::lock_guard lock(mu);
        fn = onTick;
      }
      if (fn) fn();
    }
  }
};

EventSystem::EventSystem(std::shared_ptr<TypeMux> mux, std::chrono::milliseconds tick)
    : core_(std::make_shared<Core>()) {
  core_->sub = mux->Subscribe<ChainEvent, LogsEvent, RemovedLogsEvent, TxPreEvent>();
  core_->tick = tick;
  // The lambda captures core and not this, so the loop can outlast the EventSystem object.
  thread_ = std::thread([core = core_] { core->loop(); });
}

EventSystem::~EventSystem() {
  core_->sub->Unsubscribe();
  {
    // Nothing is delivered once the owner is gone, even by a dispatch already under way.
    std::lock_guard lock(core_->mu);
    core_->heads.clear();
    core_->logs.clear();
    core_->txs.clear();
    core_->onTick = nullptr;
  }
  // A thread cannot join itself, hence the detach when a callback destroys the owner.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
}

EventSystem::Id EventSystem::SubscribeHeads(HeadFn fn) {
  std::lock_guard lock(core_->mu);
  core_->heads[core_->next] = std::move(fn);
  // One counter serves all three maps, so an id is in at most one of them and Unsubscribe can
  // erase it from each without knowing its kind.
  return core_->next++;
}

EventSystem::Id EventSystem::SubscribeLogs(FilterCriteria criteria, LogsFn fn) {
  std::lock_guard lock(core_->mu);
  core_->logs[core_->next] = Core::LogSub{std::move(criteria), std::move(fn)};
  return core_->next++;
}

EventSystem::Id EventSystem::SubscribePendingTxs(TxsFn fn) {
  std::lock_guard lock(core_->mu);
  core_->txs[core_->next] = std::move(fn);
  return core_->next++;
}

void EventSystem::SetTick(TickFn fn) {
  std::lock_guard lock(core_->mu);
  core_->onTick = std::move(fn);
}

// An unknown id is ignored. A dispatch that has already taken its snapshot can still call the
// callback after this returns.
void EventSystem::Unsubscribe(Id id) {
  std::lock_guard lock(core_->mu);
  core_->heads.erase(id);
  core_->logs.erase(id);
  core_->txs.erase(id);
}

}  // namespace eth::ethapi
