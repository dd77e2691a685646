/*
 * Runs whole command lines through App::Run against the real flag tables and checks which action
 * ran, which values it saw, what was printed and whether the Before hook had run. The harness
 * supplies actions that record, and the tests feed it rows of argv and compare the records
 * afterwards. Together they pin the order of a run: global flags are parsed first, then the hook
 * runs, then the command's arguments are parsed, then the action is called. A failure at one stage
 * keeps the later ones from running. Each table row gets a fresh harness, so no record carries
 * over.
 */
#include "cmd/utils/cli.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "cmd/utils/flags.h"

namespace orvane::cli {
namespace {

// harness: an application with the real flag table whose actions record what they saw.
struct harness {
  // The recording actions hold this, and seen holds a pointer to app, so a harness must stay where
  // it was built; the actions of a copy would still write into the original.
  App app;
  // Stays empty when no recording action was reached, which is how the error tests prove that
  // nothing ran.
  std::string ran;  // "default", "init", "version"
  std::vector<std::string> args;
  int beforeRuns = 0;
  // Optional because Context has no default constructor and a failed run never yields one.
  std::optional<Context> seen;
  std::ostringstream out;

  harness() {
    app.name = "orvane";
    app.usage = "the orvane command line interface";
    for (auto g : {utils::NodeFlags(), utils::RPCFlags(), utils::RPCLimitFlags(), utils::OrvaneFlags()})
      app.flags.insert(app.flags.end(), g.begin(), g.end());
    // The inner lambda copies name because the action is called long after this constructor has
    // returned. The context is copied into seen for the same reason: the tests read it once Run is
    // over.
    auto rec = [this](std::string name) {
      return [this, name](const Context& c) -> eth::Status {
        ran = name;
        args = c.Args();
        seen = c;
        return {};
      };
    };
    app.commands = {Command{"init", {}, "init genesis.json", "Initialize the files", rec("init")},
                    Command{"version", {}, "", "Print the version", rec("version")}};
    app.action = rec("default");
    app.before = [this](const Context&) -> eth::Status {
      ++beforeRuns;
      return {};
    };
  }
  // Takes its argument by value, so putting the program name in as argv[0] leaves the caller's
  // table row unchanged.
  eth::Status run(std::vector<std::string> a) {
    a.insert(a.begin(), "orvane");
    return app.Run(a, out);
  }
};

// HOME is fixed first so that "~" and "$HOME" in directory values expand to a known path. The
// setting replaces the real one and lasts for the rest of the process.
TEST(Cli, FlagSpellingsAndValues) {
  ::setenv("HOME", "/home/tester", 1);
  struct Case {
    std::vector<std::string> argv;
    std::string flag;
    std::string want;  // value as text
  };
  // Numbers follow C prefixes: 0x40 is 4*16 = 64 and 010 is octal 8. Directory values are expanded
  // and then cleaned, so $HOME/a/../b becomes /home/tester/a/../b and ends as /home/tester/b.
  const std::vector<Case> cases = {
      {{"-cache", "64"}, "cache", "64"},
      {{"--cache", "64"}, "cache", "64"},
      {{"--cache=0x40"}, "cache", "64"},
      {{"-cache=010"}, "cache", "8"},
      {{"--cache", "-5"}, "cache", "-5"},  // a value may start with '-'
      {{"--rpc"}, "rpc", "true"},
      {{"--rpc=false"}, "rpc", "false"},
      {{"-rpc=1"}, "rpc", "true"},
      {{"--targetgaslimit", "0x10"}, "targetgaslimit", "16"},
      {{"--gasprice", "0x10"}, "gasprice", "16"},
      {{"--gasprice="}, "gasprice", "0"},
      {{"--datadir", "~/chain"}, "datadir", "/home/tester/chain"},
      {{"--datadir=$HOME/a/../b"}, "datadir", "/home/tester/b"},
      {{"--rpcaddr", "$HOME"}, "rpcaddr", "$HOME"},  // plain strings are not expanded
      {{"--verbosity", "5"}, "verbosity", "5"},
      {{"--config", "any.toml"}, "config", "any.toml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    harness h;
    // An ASSERT leaves the whole test function, so a failed run here also skips the remaining
    // rows; it must, since seen would be empty below.
    ASSERT_TRUE(h.run(c.argv).has_value()) << h.out.str();
    ASSERT_TRUE(h.seen.has_value());
    const Context& ctx = *h.seen;
    std::string got;
    // Each flag is read through the getter for the type its kind stores, then turned into text so
    // that one table can hold every expected value.
    if (c.flag == "rpc")
      got = ctx.Bool(c.flag) ? "true" : "false";
    else if (c.flag == "targetgaslimit")
      got = std::to_string(ctx.Uint64(c.flag));
    else if (c.flag == "gasprice")
      got = ctx.BigInt(c.flag).ToDecimal();
    else if (c.flag == "cache" || c.flag == "verbosity")
      got = std::to_string(ctx.Int(c.flag));
    else
      got = ctx.String(c.flag);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(ctx.IsSet(c.flag));
    EXPECT_EQ(h.ran, "default");
  }
}

TEST(Cli, DefaultsAreTypedAndNotExpanded) {
  ::setenv("HOME", "/home/tester", 1);
  harness h;
  ASSERT_TRUE(h.run({}).has_value());
  const Context& c = *h.seen;
  EXPECT_EQ(c.Int(utils::CacheFlag), 128);
  EXPECT_EQ(c.Int(utils::TrieCacheGenFlag), 120);
  EXPECT_EQ(c.Uint64(utils::TargetGasLimitFlag), 100000000u);
  EXPECT_EQ(c.BigInt(utils::GasPriceFlag).ToDecimal(), "18000000000");
  EXPECT_EQ(c.String(utils::RPCListenAddrFlag), "localhost");
  EXPECT_EQ(c.Int(utils::RPCPortFlag), 8545);
  EXPECT_EQ(c.Int(utils::WSPortFlag), 8546);
  EXPECT_EQ(c.String(utils::AmbrelAddrFlag), "tcp://localhost:46657");
  EXPECT_EQ(c.String(utils::VantorAddrFlag), "tcp://0.0.0.0:46658");
  EXPECT_EQ(c.String(utils::VantorProtocolFlag), "socket");
  EXPECT_EQ(c.String(utils::VantorGRPCServiceFlag), "types.VantorApplication");
  EXPECT_EQ(c.Int(utils::VerbosityFlag), 3);
  EXPECT_FALSE(c.Bool(utils::NoUSBFlag));
  // A default can be read like a given value; only IsSet tells the two apart.
  EXPECT_FALSE(c.IsSet(utils::CacheFlag));
  EXPECT_EQ(c.Uint64(utils::RPCGasCapFlag), 50'000'000u);
  EXPECT_EQ(c.String(utils::RPCEVMTimeoutFlag), "5s");
  EXPECT_EQ(c.Uint64(utils::RPCLogRangeFlag), 10'000u);
  EXPECT_EQ(c.Uint64(utils::RPCLogResultsFlag), 10'000u);
  EXPECT_EQ(c.Uint64(utils::RPCMaxFiltersFlag), 10'000u);
  EXPECT_EQ(c.Uint64(utils::RPCMaxSubscriptionsFlag), 1024u);
  EXPECT_EQ(c.Uint64(utils::RPCFilterItemsFlag), 1'000'000u);
  EXPECT_EQ(c.Uint64(utils::RPCSendQueueFlag), 64u);
  // 13 + 11 + 8 + 6 = 38. Adding a flag to one of the lists or removing one means changing this
  // total.
  EXPECT_EQ(utils::NodeFlags().size() + utils::RPCFlags().size() + utils::RPCLimitFlags().size() +
                utils::OrvaneFlags().size(),
            38u);
}

TEST(Cli, UsageErrorsAmongGlobalFlags) {
  struct Case {
    std::vector<std::string> argv;
    std::string message;
  };
  // Edge values: 0x1 followed by 64 zeros is 2^256, one more than 256 bits can hold, and the
  // twenty nines exceed the int64 maximum of about 9.2e18. The last row expects a raw escape byte
  // to be echoed as the visible characters \x1b, so bad input can't drive the terminal.
  const std::vector<Case> cases = {
      {{"--nosuchflag"}, "flag provided but not defined: -nosuchflag"},
      {{"--version"}, "flag provided but not defined: -version"},  // no version flag
      {{"--gasprice", "zz", "version"},
       "invalid value \"zz\" for flag -gasprice: invalid integer syntax"},
      {{"--gasprice", "0x1" + std::string(64, '0')}, "invalid integer syntax"},
      {{"--cache", "lots"}, "invalid value \"lots\" for flag -cache: parse error"},
      {{"--cache", "99999999999999999999"}, "value out of range"},
      {{"--targetgaslimit", "-1"}, "invalid value \"-1\" for flag -targetgaslimit: parse error"},
      {{"--rpc=maybe"}, "invalid boolean value \"maybe\" for -rpc: parse error"},
      {{"--cache"}, "flag needs an argument: -cache"},
      {{"---cache", "1"}, "bad flag syntax: ---cache"},
      {{"-=x"}, "bad flag syntax: -=x"},
      {{"--cache", "\x1b[2J"}, "invalid value \"\\x1b[2J\" for flag -cache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0]);
    harness h;
    auto st = h.run(c.argv);
    ASSERT_FALSE(st.has_value());
    // Searched as a substring, because some rows give only the telling part of the message.
    EXPECT_NE(st.error().what().find(c.message), std::string::npos) << st.error().what();
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // same idiom is used in the tests below.
    EXPECT_EQ(h.out.str().rfind("Incorrect Usage. " + st.error().what() + "\n\nNAME:\n", 0), 0u)
        << h.out.str();
    // Global flags are parsed before the hook, so a bad one stops the run with no set-up done.
    EXPECT_EQ(h.beforeRuns, 0);
    EXPECT_EQ(h.ran, "");
  }
}

TEST(Cli, DispatchAndCommandArguments) {
  struct Case {
    std::vector<std::string> argv;
    std::string ran;
    std::vector<std::string> args;
  };
  // Flag values are consumed before the command is looked up: in "--verbosity 5 version" the 5
  // belongs to the flag and version is the first remaining word. A "--" after init lets -g.json
  // through as a plain argument.
  const std::vector<Case> cases = {
      {{}, "default", {}},
      {{"foo"}, "default", {"foo"}},  // not a command: default action, the word is ignored
      {{"foo", "version"}, "default", {"foo", "version"}},
      {{"version"}, "version", {}},
      {{"--verbosity", "5", "version"}, "version", {}},
      {{"--datadir", "/tmp/x", "init", "g.json"}, "init", {"g.json"}},
      {{"init", "g.json", "extra"}, "init", {"g.json", "extra"}},
      {{"init", "--", "-g.json"}, "init", {"-g.json"}},
      {{"--", "version"}, "version", {}},
      {{"Version"}, "default", {"Version"}},  // names match exactly
  };
  for (const auto& c : cases) {
    // The row without arguments has no argv[0] to read, hence the placeholder label.
    SCOPED_TRACE(c.argv.empty() ? "<none>" : c.argv[0]);
    harness h;
    ASSERT_TRUE(h.run(c.argv).has_value()) << h.out.str();
    EXPECT_EQ(h.ran, c.ran);
    // Arguments are compared for commands only; in the default rows that column is not checked.
    if (c.ran != "default") {
      EXPECT_EQ(h.args, c.args);
    }
    EXPECT_EQ(h.beforeRuns, 1);
  }
}

// Global flags are not accepted after a command name, so --datadir is reported as undefined there
// although the application knows it.
TEST(Cli, FlagsAfterACommandAreUsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {"init", "--datadir", "/tmp/x", "g.json"},
      {"init", "g.json", "--datadir", "/tmp/x"},  // anywhere after the command
      {"version", "-x"},
  };
  for (const auto& argv : cases) {
    SCOPED_TRACE(argv[1]);
    harness h;
    auto st = h.run(argv);
    ASSERT_FALSE(st.has_value());
    // The colon marks an error found after a command; global flag errors print a full stop
    // instead.
    EXPECT_EQ(h.out.str().rfind("Incorrect Usage: flag provided but not defined: -", 0), 0u)
        << h.out.str();
    EXPECT_NE(h.out.str().find("NAME:\n   orvane " + argv[0]), std::string::npos);
    EXPECT_EQ(h.beforeRuns, 1);  // the Before hook has already run
    EXPECT_EQ(h.ran, "");
  }
}

TEST(Cli, HelpFlagAndHelpCommand) {
  struct Case {
    std::vector<std::string> argv;
    bool ok;
    std::string outStart;
    int beforeRuns;
  };
  // The hook count separates the two forms of help. A global --help ends the run before the hook,
  // while the help command and a command's own --help are reached after it. "-h init" therefore
  // shows the application's help, not that of init.
  const std::vector<Case> cases = {
      {{"--help"}, true, "NAME:\n   orvane - the orvane command line interface\n", 0},
      {{"-h", "init"}, true, "NAME:\n   orvane - ", 0},
      {{"--help=false"}, true, "", 1},
      {{"help"}, true, "NAME:\n   orvane - ", 1},
      {{"h", "init"}, true, "NAME:\n   orvane init - Initialize the files\n", 1},
      {{"init", "--help"}, true, "NAME:\n   orvane init - ", 1},
      {{"init", "g.json", "-h"}, true, "NAME:\n   orvane init - ", 1},
      {{"help", "nosuch"}, false, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv[0] + (c.argv.size() > 1 ? " " + c.argv[1] : ""));
    harness h;
    auto st = h.run(c.argv);
    EXPECT_EQ(st.has_value(), c.ok);
    // Only the "help nosuch" row fails, so the expected text can be fixed.
    if (!st) {
      EXPECT_EQ(st.error().what(), "No help topic for 'nosuch'");
    }
    EXPECT_EQ(h.out.str().rfind(c.outStart, 0), 0u) << h.out.str();
    EXPECT_EQ(h.beforeRuns, c.beforeRuns);
    // Selects the --help=false row, which must go on to the default action as if the flag were
    // absent.
    if (c.outStart.empty() && c.ok) {
      EXPECT_EQ(h.ran, "default");
    }
  }
  harness h;
  ASSERT_TRUE(h.run({"--help"}).has_value());
  // Walks the application's own flag list, so a newly added flag is covered without editing this
  // test.
  for (const auto& f : h.app.flags)
    EXPECT_NE(h.out.str().find("--" + f.name), std::string::npos) << f.name;
}

TEST(Cli, BeforeHookErrorShowsItAndHelp) {
  harness h;
  h.app.before = [](const Context&) -> eth::Status { return eth::Err("set-up failed"); };
  auto st = h.run({"version"});
  ASSERT_FALSE(st.has_value());
  // A hook error is printed bare, without the "Incorrect Usage" prefix, and the help follows.
  EXPECT_EQ(h.out.str().rfind("set-up failed\n\nNAME:", 0), 0u);
  EXPECT_EQ(h.ran, "");
}

TEST(ReorderArgs, FlagsAndTheirValuesMoveAhead) {
  using V = std::vector<std::string>;
  // No flag table is passed in, so the word after --x is taken as its value and moves with it.
  // With --x=v the value is already attached and b stays plain. A lone "-" is an ordinary word,
  // and nothing after "--" moves.
  EXPECT_EQ(ReorderArgs(V{"g.json", "--x", "v", "b"}), (V{"--x", "v", "g.json", "b"}));
  EXPECT_EQ(ReorderArgs(V{"a", "--x=v", "b"}), (V{"--x=v", "a", "b"}));
  EXPECT_EQ(ReorderArgs(V{"a", "-", "b"}), (V{"a", "-", "b"}));
  EXPECT_EQ(ReorderArgs(V{"a", "--", "--x"}), (V{"a", "--", "--x"}));
}

}  // namespace
}  // namespace orvane::cli
