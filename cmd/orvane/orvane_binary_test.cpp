// The command line as users meet it: the real program run as a child process.

#include <gtest/gtest.h>
#include <signal.h>

#include <regex>

#include "cmd/orvane/node_e2e_support.h"
#include "common/subprocess_for_test.h"

namespace orvane::cmd {
namespace {

using orvane::testing::Process;
using orvane::testing::ProcessResult;

// Callers pass only the arguments; the program path goes in front here, so args[0] in their traces
// is the first argument and not the program.
ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
  args.insert(args.begin(), ORVANE_BIN);
  return orvane::testing::Run(args, env);
}

bool contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Global flags placed before the command must leave its output unchanged, even a --config naming a
// file that the test never creates.
TEST(OrvaneBinary, VersionPrintsExactlyTheVersion) {
  for (auto args :
       {std::vector<std::string>{"version"},
        std::vector<std::string>{"--verbosity", "5", "version"},
        std::vector<std::string>{"--gasprice", "0x10", "version"},
        std::vector<std::string>{"--config", "any.toml", "--nocompaction", "version"}}) {
    SCOPED_TRACE(args[0]);
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    // regex_match has to cover the whole output, so "0.3.0\n" and "0.3.0-1a2b3c4d\n" pass, while
    // an extra line or a missing line end fails.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("0\\.3\\.0(-[0-9a-f]{8})?\n"))) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// The heading's punctuation tells where parsing failed: a full stop for flags before a command, a
// colon for flags after one. --datadir and --verbosity are accepted before the command, but after
// it they count as undefined.
TEST(OrvaneBinary, UsageErrorsExitOneWithTheirHeading) {
  struct Case {
    std::vector<std::string> args;
    std::string heading;  // how standard output starts
    std::string message;  // in both outputs
  };
  const std::vector<Case> cases = {
      {{"--gasprice", "zz", "version"}, "Incorrect Usage. ", "invalid integer syntax"},
      {{"--nosuchflag"}, "Incorrect Usage. ", "flag provided but not defined: -nosuchflag"},
      {{"init", "--datadir", "/tmp/x", "g.json"},
       "Incorrect Usage: ",
       "flag provided but not defined: -datadir"},
      {{"version", "--verbosity", "5"},
       "Incorrect Usage: ",
       "flag provided but not defined: -verbosity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    auto r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.rfind(c.heading, 0), 0u) << r.out;
    EXPECT_TRUE(contains(r.out, c.message)) << r.out;
    EXPECT_TRUE(contains(r.out, "\n\nNAME:\n")) << r.out;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
}

TEST(OrvaneBinary, BadFlagValuesNeverCrash) {
  // The cases include a missing value, numbers too large or negative, malformed flag names and
  // bytes that are not text. "0x1" followed by 64 zeros is 2^256, one more than 256 bits can hold.
  const std::vector<std::vector<std::string>> cases = {
      {"--cache", "lots"},
      {"--cache", "99999999999999999999999"},
      {"--cache"},
      {"--rpcport", "0x"},
      {"--targetgaslimit", "-1"},
      {"--gasprice", "0x1" + std::string(64, '0')},
      {"--gasprice", std::string(100000, '9')},
      {"--rpc=perhaps"},
      {"---cache", "1"},
      {"-=x"},
      {"-\xff\xfe"},
      {"--cache", "1", "init", "--bad"},
      {"--datadir=\x01\x02", "version", "-\x1b"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    auto r = run(args);
    EXPECT_EQ(r.termSignal, 0) << "ended by a signal";
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind("Incorrect Usage", 0), 0u) << r.out;
  }
}

TEST(OrvaneBinary, HelpExitsZero) {
  const std::vector<std::vector<std::string>> cases = {
      {"--help"}, {"-h"}, {"help"}, {"h"}, {"help", "init"}, {"init", "--help"}, {"version", "-h"}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args[0]);
    auto r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("NAME:\n   orvane", 0), 0u) << r.out;
  }
  auto r = run({"help", "nosuch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(contains(r.err, "No help topic for 'nosuch'"));
}

// An empty path counts as no path. The message is expected on both streams here, where the two are
// captured separately.
TEST(OrvaneBinary, InitWithoutPathIsFatal) {
  for (auto args : {std::vector<std::string>{"init"}, std::vector<std::string>{"init", ""},
                    std::vector<std::string>{"--datadir", "/tmp/x", "init"}}) {
    // The size tells the cases apart in a failure message, since two of them begin with the same
    // word.
    SCOPED_TRACE(args.size());
    auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Fatal: must supply path to genesis JSON file\n");
    EXPECT_EQ(r.err, "Fatal: must supply path to genesis JSON file\n");
  }
}

// With both descriptors on one file the line must appear once; a second copy would break the exact
// comparison.
TEST(OrvaneBinary, FatalWritesOnceWhenStdoutAndStderrAreOneFile) {
  Process p({ORVANE_BIN, "init"}, {}, /*stdoutIsStderr=*/true);
  auto r = p.Wait();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "Fatal: must supply path to genesis JSON file\n");
}

// nodeArgs: the program with a fresh data directory and a free Vantor port, so the node it starts
// touches nothing outside the test.
// The node's log goes to /dev/null: a full pipe would hold it up before it traps the interrupt.
std::vector<std::string> nodeArgs(const e2e::DataDir& dir, uint16_t vantorPort) {
  // The shell gets the program path as $0 and the rest as "$@", and exec replaces the shell with
  // the program, so a signal sent to the child reaches orvane itself. Arguments that a caller
  // appends to this list are passed on too.
  return {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>/dev/null", ORVANE_BIN, "--datadir", dir.Path(),
          "--nousb", "--vantor_laddr", "tcp://127.0.0.1:" + std::to_string(vantorPort),
          "--ambrel_addr", "tcp://127.0.0.1:" + std::to_string(e2e::FreePort())};
}

// waitServing waits until the Vantor server accepts: start-up is over and the trap is set.
bool waitServing(uint16_t port) {
  // 600 rounds with a 50 ms pause give about 30 seconds, plus the time the dials take, before
  // giving up.
  for (int i = 0; i < 600; ++i) {
    if (client::DialSocket("tcp://127.0.0.1:" + std::to_string(port), std::chrono::seconds(5))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(OrvaneBinary, InterruptEndsTheDefaultActionWithStatusOne) {
  // Any word that names no command runs the default action, as no word does.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"foo"}, {"--config", "x.toml", "--nocompaction"}, {"--verbosity", "5", "foo", "bar"}};
  e2e::DataDir dir("orvane-interrupt");
  ASSERT_EQ(dir.InitStatus(), 0) << dir.InitOutput();
  for (const auto& args : cases) {
    SCOPED_TRACE(args.empty() ? "<none>" : args[0]);
    const uint16_t port = e2e::FreePort();
    std::vector<std::string> argv = nodeArgs(dir, port);
    argv.insert(argv.end(), args.begin(), args.end());
    Process p(argv);
    ASSERT_TRUE(waitServing(port));
    p.Signal(SIGINT);
    // The cases share one data directory, so each process must have ended before the next one
    // starts.
    auto r = p.Wait();
    EXPECT_EQ(r.termSignal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "captured interrupt, exiting...\n");
  }
}

// Unlike SIGINT, SIGTERM is not trapped: the process is ended by the signal itself, with no exit
// status of its own choosing and no farewell line on standard output.
TEST(OrvaneBinary, TerminationSignalKeepsItsDefaultEffect) {
  e2e::DataDir dir("orvane-term");
  ASSERT_EQ(dir.InitStatus(), 0) << dir.InitOutput();
  const uint16_t port = e2e::FreePort();
  Process p(nodeArgs(dir, port));
  ASSERT_TRUE(waitServing(port));
  p.Signal(SIGTERM);
  auto r = p.Wait();
  EXPECT_EQ(r.termSignal, SIGTERM);
  EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace orvane::cmd
