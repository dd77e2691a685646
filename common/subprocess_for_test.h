#pragma once
// Test support: run a program as a child process, capture its standard output and error, and
// optionally interrupt it once it has installed its interrupt handler. Header-only; tests only.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orvane::testing {

struct ProcessResult {
  int status = -1;       // exit status, or -1 when ended by a signal
  int termSignal = 0;    // the signal that ended it, if any
  std::string out, err;  // captured standard output and standard error
};

class Process {
 public:
  // env: variables to set (value) or remove (when the value is "\x01unset").
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
          bool stdoutIsStderr = false) {
    int o[2], e[2];
    if (::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(e, O_CLOEXEC) != 0) return;
    std::vector<std::string> envStore;
    for (char** p = environ; *p; ++p) {
      std::string kv = *p;
      auto name = kv.substr(0, kv.find('='));
      if (!env.count(name)) envStore.push_back(kv);
    }
    for (const auto& [k, v] : env)
      if (v != "\x01unset") envStore.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore = argv;
    for (auto& s : argStore) args.push_back(s.data());
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(o[1], 1);
      ::dup2(stdoutIsStderr ? o[1] : e[1], 2);
      int devnull = ::open("/dev/null", O_RDONLY);
      ::dup2(devnull, 0);
      ::execve(args[0], args.data(), envp.data());
      ::_exit(127);
    }
    ::close(o[1]);
    ::close(e[1]);
    outFd_ = o[0];
    errFd_ = e[0];
  }
  Process(const Process&) = delete;
  ~Process() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  pid_t pid() const { return pid_; }

  // WaitForHandler waits until the child catches sig (its handler is installed).
  bool WaitForHandler(int sig, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream f("/proc/" + std::to_string(pid_) + "/status");
      std::string line;
      while (std::getline(f, line)) {
        if (line.rfind("SigCgt:", 0) == 0) {
          unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
          if (mask & (1ull << (sig - 1))) return true;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  void Signal(int sig) { ::kill(pid_, sig); }

  // Wait collects all output and the exit status.
  ProcessResult Wait() {
    ProcessResult r;
    drain(r);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(st)) r.status = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) r.termSignal = WTERMSIG(st);
    return r;
  }

 private:
  void drain(ProcessResult& r) {
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    int open = 2;
    char buf[4096];
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          (i == 0 ? r.out : r.err).append(buf, size_t(n));
        } else {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
  }

  pid_t pid_ = -1;
  int outFd_ = -1, errFd_ = -1;
  bool reaped_ = false;
};

inline ProcessResult Run(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& env = {}) {
  Process p(argv, env);
  return p.Wait();
}

// SelfExe is the path of the running test executable (to re-run it as a child).
inline std::string SelfExe() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

}  // namespace orvane::testing
