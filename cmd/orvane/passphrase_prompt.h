#pragma once
// Reading a passphrase from the user's terminal without echoing it. Where input cannot be hidden
// (standard input is not a terminal, or its modes cannot be changed), the first prompt of the
// process says so on a line of its own and the line is read as it comes.

#include <string_view>

#include "ethlib/accounts/secret.h"
#include "ethlib/common/error.h"

namespace orvane::cmd {

inline constexpr std::string_view kUnsupportedTerminalWarning =
    "!! Unsupported terminal, password will be echoed.";

class PassphrasePrompter {
 public:
  virtual ~PassphrasePrompter() = default;
  // PromptPassphrase shows prompt and returns one line without its line end. Errors: "EOF" when
  // input ends before any character, or the read error.
  virtual eth::Result<eth::accounts::SecretString> PromptPassphrase(std::string_view prompt) = 0;
};

class TerminalPrompter : public PassphrasePrompter {
 public:
  TerminalPrompter(int inFd, int outFd) : inFd_(inFd), outFd_(outFd) {}
  eth::Result<eth::accounts::SecretString> PromptPassphrase(std::string_view prompt) override;

 private:
  int inFd_;
  int outFd_;
  bool warned_ = false;
};

// StdioPrompter is the process's prompter on standard input and output; the unsupported-terminal
// warning is shown at most once per process.
PassphrasePrompter& StdioPrompter();

}  // namespace orvane::cmd
