#include "cmd/orvane/passphrase_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace orvane::cmd {
namespace {

using eth::accounts::SecretString;

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    s.remove_prefix(static_cast<size_t>(n));
  }
}

// readLine reads byte by byte so that nothing past the line end is consumed (the next prompt or
// the rest of the program may read the same descriptor).
eth::Result<SecretString> readLine(int fd) {
  SecretString line;
  bool any = false;
  for (;;) {
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return eth::Err(std::strerror(errno));
    }
    if (n == 0) {
      if (!any) return eth::Err("EOF");
      break;
    }
    any = true;
    if (c == '\n') break;
    line.push_back(c);
    c = 0;
  }
  if (!line.empty() && line.view().back() == '\r') line.pop_back();
  return line;
}

}  // namespace

eth::Result<SecretString> TerminalPrompter::PromptPassphrase(std::string_view prompt) {
  termios saved{};
  bool hidden = false;
  if (::isatty(inFd_) && ::tcgetattr(inFd_, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    // Flushing drops anything typed before the prompt, which would otherwise have been echoed.
    hidden = ::tcsetattr(inFd_, TCSAFLUSH, &quiet) == 0;
  }
  if (!hidden && !warned_) {
    warned_ = true;
    writeAll(outFd_, std::string(kUnsupportedTerminalWarning) + "\n");
  }
  writeAll(outFd_, prompt);
  auto line = readLine(inFd_);
  if (hidden) {
    ::tcsetattr(inFd_, TCSANOW, &saved);
    writeAll(outFd_, "\n");  // the user's own line end was not echoed
  }
  return line;
}

PassphrasePrompter& StdioPrompter() {
  static TerminalPrompter prompter(STDIN_FILENO, STDOUT_FILENO);
  return prompter;
}

}  // namespace orvane::cmd
