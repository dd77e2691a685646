#include "ethlib/node/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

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
  int pipe_fds[2] = {-1, -1};
  bool installed = false;
};
Listeners& listeners() {
  static auto* l = new Listeners;  // lives for the process: the watcher thread never ends
  return *l;
}

void onSignal(int) {
  char b = 1;
  // Only async-signal-safe work here; a full pipe just drops the extra wake-up.
  [[maybe_unused]] auto r = ::write(listeners().pipe_fds[1], &b, 1);
}

void watch() {
  char b;
  for (;;) {
    ssize_t n = ::read(listeners().pipe_fds[0], &b, 1);
    if (n <= 0) continue;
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
  if (!l.installed) {
    if (::pipe2(l.pipe_fds, O_CLOEXEC) != 0) return Err("interrupt pipe: cannot create");
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &sa, nullptr) != 0) return Err("interrupt handler: cannot install");
    std::thread watcher(watch);
    l.watcher = watcher.get_id();
    watcher.detach();
    l.installed = true;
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
