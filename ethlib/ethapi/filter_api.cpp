/*
 * Serves log queries, filters that clients poll, and subscriptions that push events to clients.
 * Installing a filter puts an entry in a shared table and subscribes it to the event system;
 * callbacks then collect items in the entry until a poll takes them, and a periodic sweep removes
 * entries whose time has run out. Client subscriptions bypass the table and notify straight from
 * the event callback. One mutex guards the table, and it is released before each call that
 * subscribes or unsubscribes events, because the callbacks take it too.
 */
#include "ethlib/ethapi/filter_api.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "ethlib/ethapi/args.h"
#include "ethlib/ethapi/filters/event_system.h"
#include "ethlib/ethapi/marshal.h"
#include "ethlib/rpc/conn.h"

namespace eth::ethapi {
namespace {

using Clock = std::chrono::steady_clock;

// A polled filter keeps at most this many items between polls, and at most its share of the
// table's item budget; beyond it the oldest are dropped rather than letting idle clients grow
// the node's memory (many filters that are never polled would otherwise each hold the most).
constexpr size_t kMaxPendingItems = 100'000;

// A budget of zero means only the fixed maximum applies. Otherwise the budget is split evenly:
// 1,000,000 items over 20 filters gives 50,000 each, over 4 filters the share of 250,000 is cut to
// 100,000, and a share that rounds down to zero is raised to 1.
size_t itemCap(uint64_t budget, size_t filters) {
  if (budget == 0) return kMaxPendingItems;
  return size_t(std::clamp<uint64_t>(budget / std::max<size_t>(filters, 1), 1, kMaxPendingItems));
}

enum class FilterKind { kBlocks, kPendingTxs, kLogs };

// The kind decides which list fills up: logs for kLogs, hashes for the other two. esId stays 0
// until Install has subscribed the events and recorded the real id.
struct Filter {
  FilterKind kind;
  FilterCriteria criteria;
  // A filter counts as expired from this very moment on, as the checks use <=; each successful
  // poll moves it forward.
  Clock::time_point deadline;
  EventSystem::Id esId = 0;
  std::vector<Hash> hashes;
  std::vector<Log> logs;
};

// FilterState is shared by the service's handlers; the event thread reaches it weakly.
class FilterState : public std::enable_shared_from_this<FilterState> {
 public:
  // Bounds given in the options take precedence over the backend's own.
  FilterState(std::shared_ptr<Backend> b, FilterOptions o)
      : backend(std::move(b)),
        options(std::move(o)),
        bounds(options.bounds.value_or(backend->RPCLogBounds())),
        events(backend->EventMux(), options.sweep) {}

  // The slot is reserved under the lock, the events are subscribed without it, and the lock is
  // taken again to record the subscription id. Events that arrive before that last step are
  // already collected, since the entry exists.
  RpcResult<json> Install(FilterKind kind, FilterCriteria criteria) {
    std::string id = rpc::NewSubscriptionID();
    {
      // The slot is taken before the events are subscribed, so racing installs cannot pass the
      // bound together.
      std::lock_guard lock(mu);
      // A maxFilters of zero means no limit. Expired filters still count until the sweep removes
      // them.
      if (bounds.maxFilters && filters.size() >= bounds.maxFilters) {
        return rpc::RpcErr(rpc::kLimitExceeded,
                           "too many filters installed (limit " + std::to_string(bounds.maxFilters) + ")");
      }
      filters[id] = Filter{kind, criteria, options.now() + options.timeout, 0, {}, {}};
    }
    // The event system is a member of this state, so a callback owning the state would form a
    // cycle and keep both alive.
    std::weak_ptr<FilterState> weak = weak_from_this();
    EventSystem::Id esId = 0;
    switch (kind) {
      case FilterKind::kBlocks:
        esId = events.SubscribeHeads([weak, id](const Block& blk) {
          if (auto s = weak.lock()) s->append(id, {blk.Hash()}, {});
        });
        break;
      case FilterKind::kPendingTxs:
        esId = events.SubscribePendingTxs([weak, id](const std::vector<Hash>& hs) {
          if (auto s = weak.lock()) s->append(id, hs, {});
        });
        break;
      case FilterKind::kLogs:
        esId = events.SubscribeLogs(criteria, [weak, id](const std::vector<Log>& ls) {
          if (auto s = weak.lock()) s->append(id, {}, ls);
        });
        break;
    }
    std::unique_lock lock(mu);
    auto it = filters.find(id);
    if (it == filters.end()) {
      // Uninstalled or expired while its events were being subscribed.
      lock.unlock();
      // Whoever removed the entry found esId still 0 there, so this local id is the only way left
      // to release the subscription.
      events.Unsubscribe(esId);
      return rpc::RpcErr("filter not found");
    }
    it->second.esId = esId;
    return id;
  }

  bool Uninstall(const std::string& id) {
    EventSystem::Id esId;
    {
      std::lock_guard lock(mu);
      auto it = filters.find(id);
      if (it == filters.end()) return false;
      esId = it->second.esId;
      filters.erase(it);
    }
    events.Unsubscribe(esId);
    return true;
  }

  // Changes takes what arrived since the last poll and extends the filter's life.
  RpcResult<json> Changes(const std::string& id) {
    std::lock_guard lock(mu);
    auto it = filters.find(id);
    // An expired filter is refused even if the sweep has not reached it yet, so the answer does
    // not depend on when the sweep runs.
    if (it == filters.end() || it->second.deadline <= options.now()) return rpc::RpcErr("filter not found");
    Filter& f = it->second;
    f.deadline = options.now() + options.timeout;
    // Reading and clearing happen under one lock, so no item can be appended in between and lost,
    // and none is handed out twice.
    if (f.kind == FilterKind::kLogs) {
      json out = MarshalLogs(f.logs);
      f.logs.clear();
      return out;
    }
    json out = json::array();
    for (const auto& h : f.hashes) out.push_back(h.HexPrefixed());
    f.hashes.clear();
    return out;
  }

  // Asking for a log filter's criteria counts as use and extends its life, but leaves the
  // collected logs for the next Changes. The criteria are returned as a copy, so the query can run
  // without the lock.
  RpcResult<FilterCriteria> LogCriteria(const std::string& id) {
    std::lock_guard lock(mu);
    auto it = filters.find(id);
    if (it == filters.end() || it->second.kind != FilterKind::kLogs || it->second.deadline <= options.now()) {
      return rpc::RpcErr("filter not found");
    }
    it->second.deadline = options.now() + options.timeout;
    return it->second.criteria;
  }

  // Entries are erased under the lock while their subscription ids are gathered, and the events
  // are unsubscribed after it is released.
  void Sweep() {
    std::vector<EventSystem::Id> expired;
    {
      std::lock_guard lock(mu);
      auto now = options.now();
      for (auto it = filters.begin(); it != filters.end();) {
        if (it->second.deadline <= now) {
          expired.push_back(it->second.esId);
          it = filters.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (auto id : expired) events.Unsubscribe(id);
  }

  // Members are initialised in the order declared here: bounds needs backend and options, and
  // events needs both as well, so they must stay after them.
  std::shared_ptr<Backend> backend;
  FilterOptions options;
  const LogBounds bounds;
  EventSystem events;

 private:
  void append(const std::string& id, const std::vector<Hash>& hs, const std::vector<Log>& ls) {
    std::lock_guard lock(mu);
    auto it = filters.find(id);
    // An event may still arrive after its filter was removed; it is dropped.
    if (it == filters.end()) return;
    auto& f = it->second;
    f.hashes.insert(f.hashes.end(), hs.begin(), hs.end());
    f.logs.insert(f.logs.end(), ls.begin(), ls.end());
    // The share follows the current number of filters, so it shrinks as more are installed; a
    // longer backlog is trimmed only when its filter next receives an event.
    const size_t cap = itemCap(bounds.maxFilterItems, filters.size());
    // The oldest items sit at the front: with a cap of 100 and 130 hashes, the first 30 go.
    if (f.hashes.size() > cap) f.hashes.erase(f.hashes.begin(), f.hashes.end() - cap);
    if (f.logs.size() > cap) f.logs.erase(f.logs.begin(), f.logs.end() - cap);
  }

  std::mutex mu;
  std::map<std::string, Filter> filters;
};

// The logs come from a new query within the bounds, for getFilterLogs too, not from what a filter
// has collected.
RpcResult<rpc::RawJson> getLogs(FilterState& st, const FilterCriteria& c) {
  auto logs = QueryLogs(*st.backend, c, st.bounds);
  if (!logs) return rpc::RpcErr(logs.error().message);
  return rpc::RawJson{MarshalLogsText(*logs)};
}

// subscribe ties an event-system subscription to a client subscription's lifetime.
template <typename Register>
RpcResult<void> subscribe(const std::shared_ptr<FilterState>& st, const std::shared_ptr<rpc::Subscription>& sub,
                          Register reg) {
  // reg runs before this function returns, so callers may pass a lambda that captures by
  // reference; the event callbacks inside it outlive the call and hold their own copy of sub.
  EventSystem::Id id = reg();
  std::weak_ptr<FilterState> weak = st;
  sub->OnClose([weak, id] {
    if (auto s = weak.lock()) s->events.Unsubscribe(id);
  });
  return {};
}

void registerSubscriptions(rpc::Service& s, const std::shared_ptr<FilterState>& st) {
  s.SubscriptionKind("newHeads", [st](const json& p, std::shared_ptr<rpc::Subscription> sub) -> RpcResult<void> {
    // p leaves out the subscription's name, while the messages count it: no parameters here means
    // at most 1 argument, and p[0] below is argument 1.
    if (!p.empty()) return rpc::InvalidParams("too many arguments, want at most 1");
    return subscribe(st, sub, [&] {
      return st->events.SubscribeHeads([sub](const Block& b) { sub->Notify(MarshalHeader(b.Header())); });
    });
  });
  s.SubscriptionKind("logs", [st](const json& p, std::shared_ptr<rpc::Subscription> sub) -> RpcResult<void> {
    if (p.size() > 1) return rpc::InvalidParams("too many arguments, want at most 2");
    FilterCriteria c;
    // Missing or null criteria keep the default ones instead of failing.
    if (!p.empty() && !p[0].is_null()) {
      auto decoded = ArgDecoder<FilterCriteria>::Decode(p[0]);
      if (!decoded) return rpc::InvalidParams("invalid argument 1: " + decoded.error().message);
      c = std::move(*decoded);
    }
    return subscribe(st, sub, [&] {
      return st->events.SubscribeLogs(c, [sub](const std::vector<Log>& logs) {
        // Logs arrive in batches, but the client gets one notification for each.
        for (const auto& l : logs) sub->Notify(MarshalLog(l));
      });
    });
  });
  s.SubscriptionKind("newPendingTransactions", [st](const json& p, std::shared_ptr<rpc::Subscription> sub) -> RpcResult<void> {
    if (p.size() > 1) return rpc::InvalidParams("too many arguments, want at most 2");
    return subscribe(st, sub, [&] {
      return st->events.SubscribePendingTxs([sub](const std::vector<Hash>& hs) {
        for (const auto& h : hs) sub->Notify(h.HexPrefixed());
      });
    });
  });
}

void registerFilters(rpc::Service& s, const std::shared_ptr<FilterState>& st) {
  Method(s, "newBlockFilter", [st]() { return st->Install(FilterKind::kBlocks, {}); });
  Method(s, "newPendingTransactionFilter", [st]() { return st->Install(FilterKind::kPendingTxs, {}); });
  Method(s, "newFilter", [st](FilterCriteria c) { return st->Install(FilterKind::kLogs, std::move(c)); });
  Method(s, "uninstallFilter", [st](std::string id) -> RpcResult<json> { return st->Uninstall(id); });
  Method(s, "getFilterChanges", [st](std::string id) { return st->Changes(id); });
  TextMethod(s, "getFilterLogs", [st](std::string id) -> RpcResult<rpc::RawJson> {
    auto c = st->LogCriteria(id);
    if (!c) return std::unexpected(c.error());
    return getLogs(*st, *c);
  });
  TextMethod(s, "getLogs", [st](FilterCriteria c) { return getLogs(*st, c); });
}

}  // namespace

std::shared_ptr<rpc::Service> NewFilterService(std::shared_ptr<Backend> b, FilterOptions options) {
  auto st = std::make_shared<FilterState>(std::move(b), std::move(options));
  std::weak_ptr<FilterState> weak = st;
  // The tick is set here rather than in the constructor, because a weak pointer to the state
  // exists only once a shared pointer owns it.
  st->events.SetTick([weak] {
    if (auto s = weak.lock()) s->Sweep();
  });
  auto s = std::make_shared<rpc::Service>();
  // The handlers' copies of st keep the state alive after this function returns; once they are
  // gone, the weak pointers in the callbacks no longer lock.
  registerFilters(*s, st);
  registerSubscriptions(*s, st);
  return s;
}

}  // namespace eth::ethapi
