#pragma once
// DirWatcher calls onChange (on its own thread) soon after files in a directory are created,
// written, renamed or removed. It uses inotify; while the directory cannot be watched (it does
// not exist yet, or inotify is unavailable) it falls back to calling onChange once a second.

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

namespace eth::accounts {

class DirWatcher {
 public:
  DirWatcher(std::filesystem::path dir, std::function<void()> onChange);
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

 private:
  void run();

  std::filesystem::path dir_;
  std::function<void()> onChange_;
  int stopFd_ = -1;  // eventfd that wakes the thread for shutdown
  std::thread thread_;
};

}  // namespace eth::accounts
