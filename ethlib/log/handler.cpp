#include "ethlib/log/handler.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace eth::log {

namespace {

class discardHandler : public Handler {
 public:
  void Log(const Record&) override {}
  bool Enabled(Lvl) const override { return false; }
};

class funcHandler : public Handler {
 public:
  explicit funcHandler(std::function<void(const Record&)> fn) : fn_(std::move(fn)) {}
  void Log(const Record& r) override { fn_(r); }

 private:
  std::function<void(const Record&)> fn_;
};

void writeAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a closed or full log sink must never take the process down
    off += size_t(n);
  }
}

}  // namespace

std::shared_ptr<Handler> DiscardHandler() {
  static auto* h = new std::shared_ptr<Handler>(std::make_shared<discardHandler>());
  return *h;
}

std::shared_ptr<Handler> FuncHandler(std::function<void(const Record&)> fn) {
  return std::make_shared<funcHandler>(std::move(fn));
}

void StreamHandler::Log(const Record& r) {
  // Formatting happens outside the lock: it may evaluate lazy values that log themselves.
  std::string line = format_.Format(r);
  std::lock_guard lock(mu_);
  writeAll(fd_, line);
}

void GlogHandler::Log(const Record& r) {
  if (static_cast<uint32_t>(r.lvl) <= Level()) inner_->Log(r);
}

bool TerminalColor(bool isTerminal, const char* term) {
  return isTerminal && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

bool StderrColor() {
  // Read once when the process filter is made; nothing in the program changes TERM.
  return TerminalColor(::isatty(STDERR_FILENO) == 1,
                       std::getenv("TERM"));  // NOLINT(concurrency-mt-unsafe)
}

std::shared_ptr<GlogHandler> Glogger() {
  // Never destroyed: threads may still log while the process exits.
  static auto* g = new std::shared_ptr<GlogHandler>(std::make_shared<GlogHandler>(
      std::make_shared<StreamHandler>(STDERR_FILENO, TerminalFormat(StderrColor()))));
  return *g;
}

}  // namespace eth::log
