/*
 * Drives RunCli in process against real servers whose scripted application records the calls it
 * receives, then compares status, output and that record. The CliTest cases run once per
 * transport, and the fixture starts a server for each. The plain Cli tests cover usage errors,
 * gRPC service names and failed connections. The last one runs the built executable through a
 * shell.
 */
#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "tools/vantor-cli/cli.h"
#include "vantor/server/server.h"
#include "vantor/server/test_support.h"

namespace orvane::cli {
namespace {

using server::testing::ScriptedApp;

struct CliRun {
  int status;
  std::string out, err;
};

// Swaps the standard streams for string streams, so a test can feed batch input and inspect both
// outputs.
CliRun run(std::vector<std::string> args, const std::string& input = "") {
  std::istringstream in(input);
  std::ostringstream out, err;
  int status = RunCli(args, in, out, err);
  return {status, out.str(), err.str()};
}

class CliTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    app = std::make_shared<ScriptedApp>();
    // Port 0 lets the system pick a free port; the real address is known only after Start, and is
    // read back below.
    auto s = server::NewServer("tcp://127.0.0.1:0", GetParam(), app);
    ASSERT_TRUE(s.has_value());
    srv = *s;
    ASSERT_TRUE(srv->Start().value_or(false));
    // The base service type has no listen address, so each concrete server type is tried. The one
    // matching the parameter fills `address`.
    if (auto* sock = dynamic_cast<server::SocketServer*>(srv.get())) address = sock->ListenAddress();
    if (auto* g = dynamic_cast<server::GRPCServer*>(srv.get())) address = g->ListenAddress();
  }
  void TearDown() override { srv->Stop(); }
  std::vector<std::string> base() { return {"--address", address, "--transport", GetParam()}; }

  // Shared with the running server, which is how a test sees the calls its commands caused.
  std::shared_ptr<ScriptedApp> app;
  std::shared_ptr<common::BaseService> srv;
  std::string address;
};

TEST_P(CliTest, EveryCommandPrintsItsResponse) {
  // `calls` is what the application must have recorded. It is empty for echo and flush, which
  // leave no record there. Arguments are hex while the records show raw characters: 0x63 arrives
  // as "c", 74 as "t" and 68 as "h".
  struct Case {
    std::vector<std::string> cmd;
    std::string json;
    std::vector<std::string> calls;
  } cases[] = {
      {{"echo", "hello", "world"}, R"({"echo":{"message":"hello world"}})", {}},
      {{"flush"}, R"({"flush":{}})", {}},
      {{"info"}, R"({"info":{"data":"","last_block_app_hash":"","last_block_height":9,"version":""}})", {"Info"}},
      {{"set_option", "k", "v"}, R"({"set_option":{"log":"set"}})", {"SetOption k=v"}},
      {{"check_tx", "0x63"}, R"({"check_tx":{"code":3,"data":"","log":"Error bad nonce;n"}})", {"CheckTx c"}},
      {{"deliver_tx", "74"}, R"({"deliver_tx":{"code":0,"data":"","log":""}})", {"DeliverTx t"}},
      {{"commit"}, R"({"commit":{"code":0,"data":"AB","log":""}})", {"Commit"}},
      {{"query", "64", "/p"},
       R"({"query":{"code":0,"height":0,"index":0,"key":"","log":"","proof":"","value":"64"}})", {"Query /p"}},
      {{"init_chain", "0a:1", "0B:2"}, R"({"init_chain":{}})", {"InitChain 2"}},
      {{"begin_block", "68"}, R"({"begin_block":{}})", {"BeginBlock h no header"}},
      {{"begin_block", "68", "5", "100", "chain"}, R"({"begin_block":{}})", {"BeginBlock h header chain"}},
      {{"end_block", "4"}, R"({"end_block":{"diffs":[{"power":4,"pubKey":""}]}})", {"EndBlock 4"}},
  };
  for (const auto& c : cases) {
    // One application serves the whole table, so the previous case's calls must be dropped before
    // comparing.
    app->ClearCalls();
    auto args = base();
    args.insert(args.end(), c.cmd.begin(), c.cmd.end());
    CliRun r = run(args);
    EXPECT_EQ(r.status, 0) << c.cmd[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.json + "\n") << c.cmd[0];
    EXPECT_EQ(app->Calls(), c.calls) << c.cmd[0];
  }
}

// Seven input lines hold a comment, a blank and five commands, hence five output lines. The calls
// must arrive in input order. The first record ends in a space because "begin_block 68 1" sets a
// height but no chain id.
TEST_P(CliTest, BatchSendsEveryLineOverOneConnection) {
  auto args = base();
  args.push_back("batch");
  CliRun r = run(args, "# a block\nbegin_block 68 1\ndeliver_tx 01\n\ndeliver_tx 02\nend_block 1\ncommit\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5);
  EXPECT_EQ(app->Calls(), (std::vector<std::string>{"BeginBlock h header ", "DeliverTx \x01", "DeliverTx \x02",
                                                  "EndBlock 1", "Commit"}));
}

INSTANTIATE_TEST_SUITE_P(Transports, CliTest, ::testing::Values("socket", "grpc"));

// No server runs here. Status 2 rather than 1 shows that the input was refused while parsing and
// not by a failed dial.
TEST(Cli, UsageErrorsSendNothing) {
  struct Case {
    std::vector<std::string> args;
    std::string errPrefix;
  } cases[] = {
      {{}, "missing command"},
      {{"bogus"}, "unknown command \"bogus\""},
      {{"deliver_tx", "zz"}, "invalid tx \"zz\""},
      {{"deliver_tx"}, "wrong number of arguments for deliver_tx"},
      {{"end_block", "-1"}, "invalid height \"-1\""},
      {{"query", "00", "/p", "1", "maybe"}, "invalid prove \"maybe\""},
      {{"init_chain", "0a"}, "invalid validator \"0a\""},
      {{"--transport", "udp", "info"}, "unknown transport \"udp\""},
      {{"--timeout", "0", "info"}, "invalid timeout \"0\""},
      {{"--grpc-service", "Service", "info"}, "invalid gRPC service name \"Service\""},
      {{"--address"}, "flag --address needs a value"},
      {{"--verbose", "info"}, "unknown flag --verbose"},
  };
  for (const auto& c : cases) {
    // Only the start of the message is compared, since several errors go on with the usage text.
    CliRun r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.errPrefix;
    EXPECT_EQ(r.err.rfind(c.errPrefix, 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // The valid first line must not be sent: dialing port 1, where nothing is expected to listen,
  // would end with status 1 instead of 2.
  CliRun batch = run({"--address", "tcp://127.0.0.1:1", "batch"}, "info\nnonsense\n");
  EXPECT_EQ(batch.status, 2);
  EXPECT_EQ(batch.err.rfind("line \"nonsense\": unknown command", 0), 0u) << batch.err;
}

TEST(Cli, GRPCServiceNameMustMatchTheServers) {
  auto app = std::make_shared<ScriptedApp>();
  auto srv = server::NewServer("tcp://127.0.0.1:0", "grpc", app, "pkg.Service");
  ASSERT_TRUE(srv.has_value()) << srv.error().what();
  ASSERT_TRUE((*srv)->Start().value_or(false));
  // The reference cast throws if the server is not a gRPC one, so no null check is needed.
  const std::string address = dynamic_cast<server::GRPCServer&>(**srv).ListenAddress();
  CliRun named = run({"--address", address, "--transport", "grpc", "--grpc-service", "pkg.Service", "info"});
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(named.out.rfind(R"({"info":)", 0), 0u) << named.out;
  // Without the flag the client uses the default service name. The connection succeeds but the
  // method is unknown to the server, so the error starts with "grpc: " and not "dial grpc", and
  // the application still holds just the first Info call.
  CliRun other = run({"--address", address, "--transport", "grpc", "info"});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err.rfind("Error: grpc: ", 0), 0u) << other.err;
  EXPECT_EQ(app->Calls(), std::vector<std::string>{"Info"});
  (*srv)->Stop();
}

// Each kind of address has its own error prefix, and a failed dial gives status 1.
TEST(Cli, ConnectionFailuresAreReported) {
  // A port that was just free: nothing listens there.
  auto s = server::NewSocketServer("tcp://127.0.0.1:0", std::make_shared<ScriptedApp>());
  ASSERT_TRUE(s->Start().value_or(false));
  const std::string address = s->ListenAddress();
  s->Stop();
  CliRun r = run({"--address", address, "info"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("Error: dial tcp", 0), 0u) << r.err;
  // The gRPC dial keeps waiting for a connection until its deadline, so a one-second timeout
  // spares the test the default ten.
  CliRun g = run({"--address", address, "--transport", "grpc", "--timeout", "1", "info"});
  EXPECT_EQ(g.status, 1);
  EXPECT_EQ(g.err.rfind("Error: dial grpc", 0), 0u) << g.err;
  CliRun u = run({"--address", "unix:///nonexistent/vantor.sock", "info"});
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(u.err.rfind("Error: dial unix", 0), 0u) << u.err;
}

// The installed executable, end to end over a Unix socket.
TEST(Cli, ExecutableAgainstUnixSocketServer) {
  auto path = server::testing::TempSocketPath("cli");
  auto s = server::NewSocketServer("unix://" + path, std::make_shared<ScriptedApp>());
  ASSERT_TRUE(s->Start().value_or(false));
  // Sending stderr into the pipe makes an error message show up in the exact comparison below.
  std::string cmd = std::string(VANTOR_CLI_PATH) + " --address unix://" + path + " echo from the binary 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (size_t n = std::fread(buf, 1, sizeof(buf), p)) out.append(buf, n);
  // pclose gives the child's wait status; 0 means the shell and the executable exited normally
  // with status 0.
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, "{\"echo\":{\"message\":\"from the binary\"}}\n");
}

}  // namespace
}  // namespace orvane::cli
