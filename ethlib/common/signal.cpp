/*
 * Carries process signals to queues on which ordinary threads can wait. onSignal sends the number
 * as one byte through a pipe to dispatchLoop, which pushes it to each queue registered for that
 * signal and so wakes Wait or WaitFor. Registrations live in one registry, whose mutex is taken by
 * NotifySignals, StopSignals and the dispatcher, but not by the handler.
 */
#include "ethlib/common/signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace eth {

int SignalQueue::Wait() {
  std::unique_lock lock(mu_);
  // The predicate is tested before sleeping too, so a signal queued earlier is returned at once.
  cv_.wait(lock, [&] { return !pending_.empty(); });
  int s = pending_.front();
  pending_.pop_front();
  return s;
}

std::optional<int> SignalQueue::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return !pending_.empty(); })) return std::nullopt;
  int s = pending_.front();
  pending_.pop_front();
  return s;
}

void SignalQueue::Push(int sig) {
  {
    std::lock_guard lock(mu_);
    if (pending_.size() >= capacity_) return;
    pending_.push_back(sig);
  }
  // With several waiters, one takes the signal and the others find the queue empty and sleep on.
  cv_.notify_all();
}

namespace {

// The handler only writes the signal number into a pipe; a dispatcher thread fans it out.
int gPipe[2] = {-1, -1};

void onSignal(int sig) {
  // write may change errno, which the interrupted code may be about to read.
  int saved = errno;
  unsigned char b = static_cast<unsigned char>(sig);
  // The write end is non-blocking, so a full pipe loses this signal instead of stalling the
  // interrupted thread.
  ssize_t r = ::write(gPipe[1], &b, 1);
  (void)r;
  errno = saved;
}

struct registration {
  std::shared_ptr<SignalQueue> queue;
  std::vector<int> signals;
};

struct registry {
  std::mutex mu;
  std::vector<registration> regs;
  bool started = false;

  bool wanted(int sig) const {
    for (const auto& r : regs)
      if (std::find(r.signals.begin(), r.signals.end(), sig) != r.signals.end()) return true;
    return false;
  }
};

registry& reg() {
  static auto* r = new registry();  // never destroyed: the dispatcher thread outlives main
  return *r;
}

void dispatchLoop() {
  for (;;) {
    unsigned char b;
    ssize_t n = ::read(gPipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    // Queues are collected under the lock and filled after its release. The shared pointers keep
    // them alive meanwhile, so a queue may still receive a signal just after StopSignals has
    // removed it.
    std::vector<std::shared_ptr<SignalQueue>> targets;
    {
      std::lock_guard lock(reg().mu);
      for (const auto& r : reg().regs)
        if (std::find(r.signals.begin(), r.signals.end(), int(b)) != r.signals.end())
          targets.push_back(r.queue);
    }
    for (auto& q : targets) q->Push(int(b));
  }
}

// Callers hold r.mu, so two first registrations cannot each create a pipe and a thread.
void startDispatcher(registry& r) {
  if (r.started) return;
  if (::pipe2(gPipe, O_CLOEXEC) != 0) return;
  ::fcntl(gPipe[1], F_SETFL, ::fcntl(gPipe[1], F_GETFL) | O_NONBLOCK);
  std::thread(dispatchLoop).detach();
  r.started = true;
}

void install(int sig, void (*handler)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  ::sigaction(sig, &sa, nullptr);
}

}  // namespace

std::shared_ptr<SignalQueue> NotifySignals(const std::vector<int>& signals, size_t capacity) {
  auto q = std::make_shared<SignalQueue>(capacity);
  auto& r = reg();
  std::lock_guard lock(r.mu);
  startDispatcher(r);
  r.regs.push_back({q, signals});
  // Handlers go in last: a signal arriving earlier would find no registration for this queue.
  for (int s : signals) install(s, onSignal);
  return q;
}

void StopSignals(const std::shared_ptr<SignalQueue>& queue) {
  auto& r = reg();
  std::lock_guard lock(r.mu);
  std::vector<int> dropped;
  for (auto it = r.regs.begin(); it != r.regs.end();) {
    if (it->queue == queue) {
      dropped.insert(dropped.end(), it->signals.begin(), it->signals.end());
      it = r.regs.erase(it);
    } else {
      ++it;
    }
  }
  // Runs after the erase, so wanted sees just the remaining registrations. If two queues share
  // SIGINT, stopping one keeps the handler and stopping the second restores the default action.
  for (int s : dropped)
    if (!r.wanted(s)) install(s, SIG_DFL);
}

std::string SignalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    default:
      return "signal " + std::to_string(sig);
  }
}

}  // namespace eth
