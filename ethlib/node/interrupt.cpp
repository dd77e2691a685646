#include "ethlib/node/interrupt.h"

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "ethlib/common/signal.h"
#include "ethlib/log/logger.h"

namespace eth::node {

void InterruptHandler::OnInterrupt() {
  int n = ++count_;
  if (n == 1) {
    log::Info("Got interrupt, shutting down...");
    begin_stop_();
    return;
  }
  if (n <= kPanicAfter) {
    log::Warn("Already shutting down, interrupt more to panic.", "times", kPanicAfter + 1 - n);
    return;
  }
  if (n == kPanicAfter + 1) panic_();
}

namespace {

struct Listeners {
  std::mutex calling;  // held by the watcher while it runs listeners
  std::thread::id watcher;
  std::mutex mu;
  std::map<int, std::function<void()>> fns;
  int next = 1;
  std::shared_ptr<SignalQueue> interrupts;
};
Listeners& listeners() {
  static auto* l = new Listeners;  // lives for the process: the watcher thread never ends
  return *l;
}

// Interrupts beyond this many waiting while listeners run are dropped; the panic count needs
// only eleven.
constexpr size_t kPendingInterrupts = 64;

void watch(std::shared_ptr<SignalQueue> interrupts) {
  for (;;) {
    interrupts->Wait();
    std::lock_guard calling(listeners().calling);
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lock(listeners().mu);
      for (auto& [_, fn] : listeners().fns) fns.push_back(fn);
    }
    for (auto& fn : fns) fn();
  }
}

}  // namespace

Result<int> SubscribeInterrupts(std::function<void()> fn) {
  auto& l = listeners();
  std::lock_guard lock(l.mu);
  if (!l.interrupts) {
    // A registration of the process-wide signal fan-out, so the program's own trap (registered
    // before or after) receives every interrupt too.
    l.interrupts = NotifySignals({SIGINT}, kPendingInterrupts);
    std::thread watcher(watch, l.interrupts);
    l.watcher = watcher.get_id();
    watcher.detach();
  }
  int token = l.next++;
  l.fns[token] = std::move(fn);
  return token;
}

void UnsubscribeInterrupts(int token) {
  auto& l = listeners();
  std::thread::id watcher;
  {
    std::lock_guard lock(l.mu);
    l.fns.erase(token);
    watcher = l.watcher;
  }
  // A listener already taken for an interrupt may still be running: wait for it, so the caller
  // can free what it uses. A listener unsubscribing itself is the one running and cannot wait.
  if (std::this_thread::get_id() != watcher) std::lock_guard calling(l.calling);
}

std::string ThreadStacks() {
  namespace fs = std::filesystem;
  std::string out;
  std::error_code ec;
  for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
    auto read = [&](const char* f) {
      std::ifstream in(task.path() / f);
      std::string s;
      std::getline(in, s);
      return s;
    };
    std::string stat = read("stat");
    auto close = stat.rfind(')');
    std::string state = close != std::string::npos && close + 2 < stat.size() ? stat.substr(close + 2, 1) : "?";
    out += "thread " + task.path().filename().string() + " [" + read("comm") + "] state=" + state +
           " wchan=" + read("wchan") + "\n";
  }
  return out;
}

}  // namespace eth::node
