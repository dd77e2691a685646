/*
 * Takes log calls to the handler in force. Write asks the logger's slot for that handler, stops
 * early if it does not want the level, and otherwise builds a record with the logger's own context
 * ahead of the call's. Child loggers copy the context but link their slot to the parent's. The
 * root starts out discarding, so its records go nowhere until SetHandler or SetVerbosity installs
 * a handler.
 */
#include "ethlib/log/logger.h"

#include <cstdio>
#include <cstdlib>

namespace eth::log {

// A slot either holds its own handler or defers to its parent's slot, so that replacing the
// root handler reaches every child logger made before.
class HandlerSlot {
 public:
  explicit HandlerSlot(std::shared_ptr<Handler> h) : own_(std::move(h)) {}
  explicit HandlerSlot(std::shared_ptr<HandlerSlot> parent) : parent_(std::move(parent)) {}

  std::shared_ptr<Handler> Get() const {
    auto own = own_.load(std::memory_order_acquire);
    // The search goes up the parents and ends in the discarding handler, so callers never get
    // null.
    if (own || !parent_) return own ? own : DiscardHandler();
    return parent_->Get();
  }
  void Set(std::shared_ptr<Handler> h) { own_.store(std::move(h), std::memory_order_release); }

 private:
  // Atomic, so a handler can be replaced while other threads are logging.
  std::atomic<std::shared_ptr<Handler>> own_;
  std::shared_ptr<HandlerSlot> parent_;
};

void NormalizeContext(std::vector<Value>& ctx) {
  if (ctx.size() % 2 == 0) return;
  // Three entries are added, so an odd count becomes even: 1 grows to 4.
  ctx.emplace_back(nullptr);
  ctx.emplace_back(std::string(kErrorKey));
  ctx.emplace_back("Normalized odd number of arguments by adding nil");
}

Logger::Logger() : slot_(std::make_shared<HandlerSlot>(DiscardHandler())) {}

Logger::Logger(std::shared_ptr<HandlerSlot> slot, std::vector<Value> ctx)
    : slot_(std::move(slot)), ctx_(std::move(ctx)) {}

Logger Logger::newChild(std::vector<Value> ctx) const {
  // Evening out the new part before joining keeps keys at even positions when further context is
  // appended.
  NormalizeContext(ctx);
  std::vector<Value> all;
  all.reserve(ctx_.size() + ctx.size());
  all.insert(all.end(), ctx_.begin(), ctx_.end());
  all.insert(all.end(), std::make_move_iterator(ctx.begin()), std::make_move_iterator(ctx.end()));
  return Logger(std::make_shared<HandlerSlot>(slot_), std::move(all));
}

void Logger::Write(Lvl lvl, std::string_view msg, std::vector<Value> ctx,
                   std::source_location call) const {
  // Holding the shared pointer keeps this handler alive if another thread replaces it during the
  // call.
  auto h = slot_->Get();
  if (!h->Enabled(lvl)) return;
  NormalizeContext(ctx);
  Record r;
  r.time = std::chrono::system_clock::now();
  r.lvl = lvl;
  r.msg = std::string(msg);
  r.call = call;
  r.ctx.reserve(ctx_.size() + ctx.size());
  r.ctx.insert(r.ctx.end(), ctx_.begin(), ctx_.end());
  r.ctx.insert(r.ctx.end(), std::make_move_iterator(ctx.begin()),
               std::make_move_iterator(ctx.end()));
  h->Log(r);
}

bool Logger::Enabled(Lvl lvl) const { return slot_->Get()->Enabled(lvl); }

std::shared_ptr<Handler> Logger::GetHandler() const { return slot_->Get(); }

void Logger::SetHandler(std::shared_ptr<Handler> h) const {
  // Null becomes the discarding handler, so it silences a child and does not make it follow its
  // parent again.
  slot_->Set(h ? std::move(h) : DiscardHandler());
}

void Logger::exitAfterCrit() {
  // Other threads keep running: leave without static destructors, as a fatal exit does.
  std::fflush(nullptr);
  // _Exit need not flush stdio buffers, hence the flush before it.
  std::_Exit(1);
}

const Logger& Root() {
  // Never destroyed: threads may still log while the process exits.
  static const Logger* root = new Logger();
  return *root;
}

void SetVerbosity(int level) {
  auto g = Glogger();
  // The level is set before the handler is installed. A level of -1 becomes 4294967295 and lets
  // every record through.
  g->Verbosity(static_cast<uint32_t>(level));
  Root().SetHandler(g);
}

}  // namespace eth::log
