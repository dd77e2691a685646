#pragma once
// Handlers receive records from loggers. The process uses one chain: the level filter (glogger)
// over a terminal-format writer on standard error.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "ethlib/log/format.h"
#include "ethlib/log/record.h"

namespace eth::log {

class Handler {
 public:
  virtual ~Handler() = default;
  virtual void Log(const Record& r) = 0;
  // Enabled lets a logger skip building a record that would be dropped anyway.
  virtual bool Enabled(Lvl) const { return true; }
};

// DiscardHandler drops every record.
std::shared_ptr<Handler> DiscardHandler();

// FuncHandler hands every record to fn (tests, adapters).
std::shared_ptr<Handler> FuncHandler(std::function<void(const Record&)> fn);

// StreamHandler writes each record in the terminal format to a file descriptor, one write per
// line under one lock, so lines of concurrent callers never interleave.
class StreamHandler : public Handler {
 public:
  StreamHandler(int fd, TerminalFormat format) : fd_(fd), format_(std::move(format)) {}
  void Log(const Record& r) override;

 private:
  int fd_;
  TerminalFormat format_;
  std::mutex mu_;
};

// GlogHandler passes a record on only when its level number is at most the handler's level.
// The level is an unsigned 32-bit value read and written atomically, so a negative verbosity
// (taken as unsigned) lets everything through.
class GlogHandler : public Handler {
 public:
  explicit GlogHandler(std::shared_ptr<Handler> inner) : inner_(std::move(inner)) {}
  void Verbosity(uint32_t level) { level_.store(level, std::memory_order_relaxed); }
  uint32_t Level() const { return level_.load(std::memory_order_relaxed); }
  void Log(const Record& r) override;
  bool Enabled(Lvl l) const override {
    return static_cast<uint32_t>(l) <= Level() && inner_->Enabled(l);
  }

 private:
  std::shared_ptr<Handler> inner_;
  std::atomic<uint32_t> level_{0};
};

// TerminalColor decides colour for a stream: it must be a terminal and TERM not exactly "dumb".
bool TerminalColor(bool isTerminal, const char* term);
// StderrColor applies TerminalColor to standard error and the environment.
bool StderrColor();

// Glogger is the process's level filter over a terminal writer on standard error. It is made on
// first use with level 0; SetVerbosity (or the command line's logging set-up) raises the level
// and installs it as the root handler.
std::shared_ptr<GlogHandler> Glogger();

}  // namespace eth::log
