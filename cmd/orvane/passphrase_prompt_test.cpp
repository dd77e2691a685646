/*
 * Checks the terminal prompter against a pseudo-terminal and against plain pipes. On the
 * pseudo-terminal the test plays the user at the master end, while the prompter works on the slave
 * end from another thread; what the master receives is what a user would see, echo included. Pipes
 * serve as input that cannot be hidden, where the warning, the line splitting and the end of input
 * are checked.
 */
#include "cmd/orvane/passphrase_prompt.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace orvane::cmd {
namespace {

using eth::accounts::SecretString;

// readUntil collects what the terminal shows until want appears (or 10 s pass).
std::string readUntil(int fd, const std::string& want) {
  std::string seen;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) seen.append(buf, static_cast<size_t>(n));
  }
  return seen;
}

// Reads until nothing arrives for 100 ms, or until the other end is closed and everything has been
// read.
std::string drain(int fd) {
  std::string seen;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) return seen;
    char buf[256];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return seen;
    seen.append(buf, static_cast<size_t>(n));
  }
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // The slave end can be opened only after both grantpt and unlockpt have succeeded on the
    // master.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(slave, &t), 0);
    // A fresh terminal echoes: whatever the test types would come back unless the prompter hides
    // it.
    ASSERT_TRUE(t.c_lflag & ECHO);
  }
  void TearDown() override {
    ::close(master);
    ::close(slave);
  }
  int master = -1;
  int slave = -1;
};

TEST_F(PtyTest, PassphraseIsReadWithEchoOffAndTerminalRestored) {
  TerminalPrompter prompter(slave, slave);
  for (const std::string typed : {"s3cret pass", "crlf-ended\r", ""}) {
    SCOPED_TRACE(typed);
    auto result =
        std::async(std::launch::async, [&] { return prompter.PromptPassphrase("Passphrase: "); });
    // The prompter turns echo off, dropping pending input, before it writes the prompt. Text typed
    // earlier could be lost, so the test waits for the prompt first.
    std::string shown = readUntil(master, "Passphrase: ");
    ASSERT_NE(shown.find("Passphrase: "), std::string::npos) << shown;
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_FALSE(during.c_lflag & ECHO);
    ASSERT_EQ(::write(master, (typed + "\n").data(), typed.size() + 1),
              static_cast<ssize_t>(typed.size() + 1));
    auto got = result.get();
    ASSERT_TRUE(got.has_value()) << got.error().message;
    std::string want = typed;
    if (!want.empty() && want.back() == '\r') want.pop_back();
    EXPECT_EQ(got->view(), want);
    std::string after = shown + drain(master);
    // An empty string is found in any text, so the echo check would fail for the empty passphrase.
    if (!want.empty()) {
      EXPECT_EQ(after.find(want), std::string::npos) << "typed text was echoed: " << after;
    }
    EXPECT_EQ(after.find("Unsupported terminal"), std::string::npos);
    termios restored{};
    ASSERT_EQ(::tcgetattr(slave, &restored), 0);
    EXPECT_TRUE(restored.c_lflag & ECHO);
  }
}

TEST(NonTerminalPrompt, WarnsOnceThenReadsLinesAsTheyCome) {
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  const std::string typed = "first\nsecond\r\nlast";
  ASSERT_EQ(::write(in[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ::close(in[1]);
  TerminalPrompter prompter(in[0], out[1]);
  std::vector<std::string> got;
  for (int k = 0; k < 3; ++k)
    got.emplace_back(prompter.PromptPassphrase("Passphrase: ").value().view());
  // "second\r\n" loses both end characters, and "last" is returned without a line end because
  // input ended after at least one character. The fourth call finds nothing left and gives EOF.
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second", "last"}));
  auto eof = prompter.PromptPassphrase("Passphrase: ");
  ASSERT_FALSE(eof.has_value());
  EXPECT_EQ(eof.error().message, "EOF");
  ::close(out[1]);
  // The fourth prompt is written before its read meets the end of input, so four prompts follow
  // the single warning.
  EXPECT_EQ(drain(out[0]),
            "!! Unsupported terminal, password will be echoed.\n"
            "Passphrase: Passphrase: Passphrase: Passphrase: ");
  ::close(in[0]);
  ::close(out[0]);
}

}  // namespace
}  // namespace orvane::cmd
