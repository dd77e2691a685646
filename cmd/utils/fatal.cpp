/*
 * Formats a fatal message, writes it straight to the file descriptors and ends the process, using
 * device and inode numbers to avoid printing it twice to one file.
 */
#include "cmd/utils/fatal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace orvane::utils {

namespace {
void writeAll(int fd, const std::string& s) {
  size_t off = 0;
  // A write may accept only part of the data, so the loop resumes at off.
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += size_t(n);
  }
}
}  // namespace

FatalTargets FatalTargetsFor(int outFd, int errFd) {
  struct stat o, e;
  if (::fstat(outFd, &o) == 0 && ::fstat(errFd, &e) == 0 && o.st_dev == e.st_dev &&
      o.st_ino == e.st_ino)
    return {false};
  return {true};
}

void FatalExit(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  // The measuring pass uses up ap; the second pass needs its own copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string msg;
  if (n > 0) {
    msg.resize(size_t(n) + 1);
    std::vsnprintf(msg.data(), msg.size(), format, ap2);
    msg.resize(size_t(n));
  }
  va_end(ap2);
  std::string line = "Fatal: " + msg + "\n";
  // _exit does not flush stdio, so buffered output must go out first.
  std::fflush(nullptr);
  if (FatalTargetsFor(STDOUT_FILENO, STDERR_FILENO).stdoutToo) writeAll(STDOUT_FILENO, line);
  writeAll(STDERR_FILENO, line);
  // Other threads may still be running: leave without static destructors.
  ::_exit(1);
}

}  // namespace orvane::utils
