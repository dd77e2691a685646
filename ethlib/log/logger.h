#pragma once
// The Ethereum library's logging: one root logger for the whole process.
//
//   #include "ethlib/log/logger.h"
//   eth::log::Info("Imported new chain segment", "number", n, "hash", hash);
//   auto l = eth::log::Root().New("module", "txpool");   // child with fixed context
//   l.Debug("Discarding transaction", "hash", h, "err", err);
//   eth::log::SetVerbosity(4);                            // 0 crit .. 5 trace; negative: all
//
// Context is a flat list of alternating keys (strings) and values (see value.h for the value
// kinds). An odd list gets a nil value for the lone key and a LOG15_ERROR pair. Until
// SetVerbosity (or the command line's logging set-up) runs, the root logger discards everything.
// Crit writes its record and then ends the process with status 1.

#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ethlib/log/handler.h"
#include "ethlib/log/level.h"
#include "ethlib/log/record.h"
#include "ethlib/log/value.h"

namespace eth::log {

// Msg is a log message together with the place it was logged from.
struct Msg {
  std::string_view text;
  std::source_location call;
  template <class S>
  requires std::convertible_to<const S&, std::string_view> Msg(
      const S& s,  // NOLINT(google-explicit-constructor)
      std::source_location loc = std::source_location::current())
      : text(s), call(loc) {}
};

// HandlerSlot holds a swappable handler; loggers made with New share their parent's slot.
class HandlerSlot;

class Logger {
 public:
  Logger();

  // New returns a child that puts ctx ahead of every call's context.
  template <class... A>
  Logger New(A&&... ctx) const {
    return newChild(std::vector<Value>{Value(std::forward<A>(ctx))...});
  }

  template <class... A>
  void Trace(Msg m, A&&... ctx) const {
    emit(Lvl::Trace, m, std::forward<A>(ctx)...);
  }
  template <class... A>
  void Debug(Msg m, A&&... ctx) const {
    emit(Lvl::Debug, m, std::forward<A>(ctx)...);
  }
  template <class... A>
  void Info(Msg m, A&&... ctx) const {
    emit(Lvl::Info, m, std::forward<A>(ctx)...);
  }
  template <class... A>
  void Warn(Msg m, A&&... ctx) const {
    emit(Lvl::Warn, m, std::forward<A>(ctx)...);
  }
  template <class... A>
  void Error(Msg m, A&&... ctx) const {
    emit(Lvl::Error, m, std::forward<A>(ctx)...);
  }
  template <class... A>
  [[noreturn]] void Crit(Msg m, A&&... ctx) const {
    Write(Lvl::Crit, m.text, std::vector<Value>{Value(std::forward<A>(ctx))...}, m.call);
    exitAfterCrit();
  }

  // Write logs an already built context (bridges from other logging interfaces use this).
  void Write(Lvl lvl, std::string_view msg, std::vector<Value> ctx,
             std::source_location call = std::source_location::current()) const;
  // Enabled reports whether a record of this level would reach a handler at all.
  bool Enabled(Lvl lvl) const;

  std::shared_ptr<Handler> GetHandler() const;
  // SetHandler replaces the handler of this logger and of the children made from it that
  // have not set their own.
  void SetHandler(std::shared_ptr<Handler> h) const;
  const std::vector<Value>& Context() const { return ctx_; }

 private:
  Logger(std::shared_ptr<HandlerSlot> slot, std::vector<Value> ctx);
  Logger newChild(std::vector<Value> ctx) const;
  [[noreturn]] static void exitAfterCrit();

  template <class... A>
  void emit(Lvl lvl, const Msg& m, A&&... ctx) const {
    if (!Enabled(lvl)) return;
    Write(lvl, m.text, std::vector<Value>{Value(std::forward<A>(ctx))...}, m.call);
  }

  std::shared_ptr<HandlerSlot> slot_;
  std::vector<Value> ctx_;
};

// Root is the process's root logger (empty context).
const Logger& Root();

// SetVerbosity sets the level of the process filter (Glogger) and makes it the root handler.
void SetVerbosity(int level);

template <class... A>
Logger New(A&&... ctx) {
  return Root().New(std::forward<A>(ctx)...);
}
template <class... A>
void Trace(Msg m, A&&... ctx) {
  Root().Trace(m, std::forward<A>(ctx)...);
}
template <class... A>
void Debug(Msg m, A&&... ctx) {
  Root().Debug(m, std::forward<A>(ctx)...);
}
template <class... A>
void Info(Msg m, A&&... ctx) {
  Root().Info(m, std::forward<A>(ctx)...);
}
template <class... A>
void Warn(Msg m, A&&... ctx) {
  Root().Warn(m, std::forward<A>(ctx)...);
}
template <class... A>
void Error(Msg m, A&&... ctx) {
  Root().Error(m, std::forward<A>(ctx)...);
}
template <class... A>
[[noreturn]] void Crit(Msg m, A&&... ctx) {
  Root().Crit(m, std::forward<A>(ctx)...);
}

}  // namespace eth::log
