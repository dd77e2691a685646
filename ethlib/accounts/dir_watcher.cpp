#include "ethlib/accounts/dir_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

namespace eth::accounts {
namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
// Events usually come in bursts (create, write, close, rename); wait for the burst to end.
constexpr int kSettleMs = 50;
constexpr int kFallbackPollMs = 1000;

}  // namespace

DirWatcher::DirWatcher(std::filesystem::path dir, std::function<void()> onChange)
    : dir_(std::move(dir)), onChange_(std::move(onChange)) {
  stopFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  thread_ = std::thread([this] { run(); });
}

DirWatcher::~DirWatcher() {
  uint64_t one = 1;
  if (stopFd_ >= 0) (void)!::write(stopFd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  if (stopFd_ >= 0) ::close(stopFd_);
}

std::optional<uint64_t> DirWatcher::Changes() const {
  const int ino = inotifyFd_.load(std::memory_order_acquire);
  if (ino < 0) return std::nullopt;
  // Queued events first, then the count: an event read in between left the count changed.
  pollfd p{ino, POLLIN, 0};
  if (::poll(&p, 1, 0) != 0) return std::nullopt;
  const uint64_t seen = changes_.load(std::memory_order_acquire);
  if (seen % 2 != 0) return std::nullopt;
  return seen;
}

void DirWatcher::run() {
  if (stopFd_ < 0) return;
  int ino = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // The fd is closed only by the destructor's path, after which no reader asks any more.
  inotifyFd_.store(ino, std::memory_order_release);
  int wd = -1;
  char buf[4096] __attribute__((aligned(__alignof__(struct inotify_event))));
  for (;;) {
    if (ino >= 0 && wd < 0) {
      wd = ::inotify_add_watch(ino, dir_.c_str(), kWatchMask);
      // A file that arrived before the watch existed raised no event: look once now.
      if (wd >= 0) {
        onChange_();
        watching_.store(true, std::memory_order_release);
      }
    }
    bool watching = ino >= 0 && wd >= 0;
    pollfd fds[2] = {{stopFd_, POLLIN, 0}, {watching ? ino : -1, POLLIN, 0}};
    int n = ::poll(fds, 2, watching ? -1 : kFallbackPollMs);
    if (n < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    if (!watching) {
      onChange_();
      continue;
    }
    if (fds[1].revents == 0) continue;
    // Drain the burst, then report once.
    do {
      for (;;) {
        changes_.fetch_add(1, std::memory_order_acq_rel);
        ssize_t len = ::read(ino, buf, sizeof buf);
        changes_.fetch_add(1, std::memory_order_acq_rel);
        if (len <= 0) break;
        for (ssize_t off = 0; off < len;) {
          auto* ev = reinterpret_cast<inotify_event*>(buf + off);
          if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            if (wd >= 0) ::inotify_rm_watch(ino, wd);
            wd = -1;
            watching_.store(false, std::memory_order_release);
          }
          off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
      }
      pollfd settle[2] = {{stopFd_, POLLIN, 0}, {ino, POLLIN, 0}};
      n = ::poll(settle, 2, kSettleMs);
      if (n > 0 && settle[0].revents != 0) {
        watching_.store(false, std::memory_order_release);
        inotifyFd_.store(-1, std::memory_order_release);
        ::close(ino);
        return;
      }
    } while (n > 0);
    onChange_();
  }
  watching_.store(false, std::memory_order_release);
  inotifyFd_.store(-1, std::memory_order_release);
  if (ino >= 0) ::close(ino);
}

}  // namespace eth::accounts
