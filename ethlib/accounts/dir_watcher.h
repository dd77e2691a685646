#pragma once
// DirWatcher calls onChange (on its own thread) soon after files in a directory are created,
// written, renamed or removed. It uses inotify; while the directory cannot be watched (it does
// not exist yet, or inotify is unavailable) it falls back to calling onChange once a second.
// Readers of the directory ask Changes() instead of rescanning: while it holds still (and
// Watching() is true), nothing in the directory changed.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace eth::accounts {

class DirWatcher {
 public:
  DirWatcher(std::filesystem::path dir, std::function<void()> onChange);
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Watching: the directory is under watch and was looked at once since the watch began.
  bool Watching() const { return watching_.load(std::memory_order_acquire); }
  // Changes counts the reads of change events so far; nullopt while events wait unread or are
  // being read, so a file written before the call never goes unnoticed: equal counts from two
  // calls mean nothing changed between them.
  std::optional<uint64_t> Changes() const;

 private:
  void run();

  std::filesystem::path dir_;
  std::function<void()> onChange_;
  int stopFd_ = -1;  // eventfd that wakes the thread for shutdown
  std::atomic<int> inotifyFd_{-1};
  std::atomic<bool> watching_{false};
  std::atomic<uint64_t> changes_{0};  // odd while a read is under way
  std::thread thread_;
};

}  // namespace eth::accounts
