/*
 * Tests the node container from outside, through real directories, sockets and signals. Recorder
 * services write their starts and stops to a journal, which shows order and rollback, and RPC
 * clients probe which methods each endpoint serves. Most nodes come from newNode, which turns the
 * interrupt handler off; the interrupt tests build theirs with Node::New and raise SIGINT in the
 * test process. The journal and the temporary directory must outlive the node, because its
 * destructor may still stop services and write to both.
 */
#include "ethlib/node/node.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ethlib/common/signal.h"
#include "ethlib/log/format.h"
#include "ethlib/log/logger.h"
#include "ethlib/rpc/test_service.h"

namespace eth::node {
namespace {
namespace fs = std::filesystem;
using rpc::json;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "orvane-node-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Permission bits only. lstat reports on the path itself and does not follow a symbolic link.
mode_t modeOf(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Recorder is a service that notes its lifecycle in a shared journal.
struct Recorder : Service {
  // The journal is borrowed, so it has to outlive the service.
  Recorder(std::string n, std::vector<std::string>* j, bool fail_start = false)
      : name(std::move(n)), journal(j), fail(fail_start) {}
  Status Start() override {
    // Noted before the failure check, so a failing start also shows up in the journal.
    journal->push_back("start " + name);
    if (fail) return Err("cannot start " + name);
    return {};
  }
  Status Stop() override {
    journal->push_back("stop " + name);
    return {};
  }
  std::vector<rpc::API> APIs() override {
    // One public and one non-public entry, so the tests can tell the public flag from a module
    // list.
    return {{"test", "1.0", rpc::testing::NewTestService(), true},
            {"secret", "1.0", std::make_shared<rpc::Service>(std::move(
                                  rpc::Service().Method("hush", [](const json&) -> rpc::RpcResult<json> { return json("sh"); }))),
             false}};
  }
  std::string name;
  std::vector<std::string>* journal;
  bool fail;
};
// A distinct type, so FindService can pick the second service. It is still a Recorder, so a search
// for Recorder matches whichever was built first.
struct Other : Recorder {
  using Recorder::Recorder;
};

Config testConfig(const fs::path& dir) {
  Config c = DefaultConfig();
  c.name = "orvane";
  c.version = "0.3.0";
  c.data_dir = dir.string();
  c.ipc_path = "tarn.ipc";
  return c;
}

// With a journal, a Recorder named "a" is registered first, ahead of what the test adds itself.
std::unique_ptr<Node> newNode(Config c, std::vector<std::string>* journal = nullptr) {
  auto n = Node::New(std::move(c));
  EXPECT_TRUE(n) << n.error().message;
  (*n)->install_interrupt_handler = false;
  if (journal) {
    (void)(*n)->Register([journal](ServiceContext&) -> Result<std::shared_ptr<Service>> {
      return std::make_shared<Recorder>("a", journal);
    });
  }
  return std::move(*n);
}

TEST(NodeLifecycle, ConstructsAndStartsInOrderStopsInReverse) {
  TempDir dir;
  std::vector<std::string> journal;
  auto node = newNode(testConfig(dir.path), &journal);
  ASSERT_TRUE(node->Register([&](ServiceContext& ctx) -> Result<std::shared_ptr<Service>> {
    // A later constructor sees the services built before it.
    EXPECT_TRUE(ctx.FindService<Recorder>());
    // Relative paths resolve inside the instance directory, which is the data directory plus the
    // node's name.
    EXPECT_EQ(ctx.ResolvePath("chaindata"), (dir.path / "orvane" / "chaindata").string());
    return std::make_shared<Other>("b", &journal);
  }));
  // Constructors run only in Start, so there is nothing to find yet.
  EXPECT_FALSE(node->FindService<Recorder>());
  ASSERT_TRUE(node->Start());
  EXPECT_EQ(node->Start().error().message, "node already running");
  // Refused before the constructor is stored, so the one returning null is never called.
  EXPECT_EQ(node->Register([](ServiceContext&) -> Result<std::shared_ptr<Service>> { return nullptr; }).error().message,
            "node already running");
  auto other = node->FindService<Other>();
  ASSERT_TRUE(other);
  EXPECT_EQ((*other)->name, "b");
  ASSERT_TRUE(node->Stop());
  EXPECT_EQ(journal, (std::vector<std::string>{"start a", "start b", "stop b", "stop a"}));
  EXPECT_EQ(node->Stop().error().message, "node not started");
  EXPECT_FALSE(node->Attach());
}

TEST(NodeLifecycle, FailuresUndoWhatWasDone) {
  TempDir dir;
  std::vector<std::string> journal;
  {
    auto node = newNode(testConfig(dir.path), &journal);
    ASSERT_TRUE(node->Register([&](ServiceContext&) -> Result<std::shared_ptr<Service>> {
      return std::make_shared<Other>("b", &journal, /*fail_start=*/true);
    }));
    auto st = node->Start();
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message, "cannot start b");
    // "b" failed to start and is not stopped; only "a", which did start, is rolled back.
    EXPECT_EQ(journal, (std::vector<std::string>{"start a", "start b", "stop a"}));
    // Services start before the endpoints open, so the socket was never created.
    EXPECT_FALSE(fs::exists(dir.path / "tarn.ipc"));
  }
  {
    auto node = newNode(testConfig(dir.path));
    ASSERT_TRUE(node->Register([](ServiceContext&) -> Result<std::shared_ptr<Service>> { return Err("no backend"); }));
    EXPECT_EQ(node->Start().error().message, "no backend");
  }
  // The directory lock was released by both failures.
  auto node = newNode(testConfig(dir.path));
  // A lock left behind by either failure would refuse this node even within the same process,
  // since each open of the lock file competes on its own.
  EXPECT_TRUE(node->Start());
  // An endpoint that cannot open fails the start and stops the services.
  Config c = testConfig(dir.path);
  // The node above is still running and holds the first directory, so this one needs its own for
  // the failure to come from the endpoint.
  c.data_dir = (dir.path / "second").string();
  // 256 is out of range for an IPv4 octet, so the address cannot be bound.
  c.http_host = "256.0.0.1";
  std::vector<std::string> j2;
  auto bad = newNode(c, &j2);
  EXPECT_FALSE(bad->Start());
  // The services were already running when the endpoint failed, so the journal shows the start
  // followed by the stop.
  EXPECT_EQ(j2, (std::vector<std::string>{"start a", "stop a"}));
}

TEST(NodeDataDir, SecondNodeOnTheSameDirectoryIsRefused) {
  TempDir dir;
  auto first = newNode(testConfig(dir.path));
  ASSERT_TRUE(first->Start());
  Config c = testConfig(dir.path);
  c.ipc_path = "";  // the socket is not what keeps the second node out
  auto second = newNode(c);
  auto st = second->Start();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "datadir already used by another process");
  ASSERT_TRUE(first->Stop());
  // The refused node is left not running and can be started again once the first one has released
  // the lock.
  EXPECT_TRUE(second->Start());
}

TEST(NodeDataDir, LayoutPermissionsAndNodeKey) {
  TempDir dir;
  Config c = testConfig(dir.path / "data");
  auto node = newNode(c);
  // Creating the container makes only the key store.
  EXPECT_TRUE(fs::is_directory(dir.path / "data" / "keystore"));
  EXPECT_EQ(modeOf(dir.path / "data" / "keystore"), 0700u);
  // The instance directory appears only in Start, when the lock is taken.
  EXPECT_FALSE(fs::exists(dir.path / "data" / "orvane"));
  ASSERT_TRUE(node->Start());
  EXPECT_EQ(modeOf(dir.path / "data" / "orvane"), 0700u);
  EXPECT_EQ(modeOf(dir.path / "data" / "orvane" / "nodekey"), 0600u);
  EXPECT_EQ(modeOf(dir.path / "data" / "tarn.ipc"), 0600u);
  EXPECT_EQ(node->IPCEndpoint(), (dir.path / "data" / "tarn.ipc").string());
  PublicKey id = node->NodeID();
  ASSERT_TRUE(node->Stop());
  // Stopping the node also removes the socket file.
  EXPECT_FALSE(fs::exists(dir.path / "data" / "tarn.ipc"));
  ASSERT_TRUE(node->Start());
  EXPECT_EQ(node->NodeID(), id);  // the key file is reused
  ASSERT_TRUE(node->Stop());
  // Overwrites the key with text that is not hex. Start must report it rather than silently
  // replace the key, which would change the node's identity.
  std::ofstream(dir.path / "data" / "orvane" / "nodekey", std::ios::trunc) << "zz";
  EXPECT_NE(node->Start().error().message.find("invalid node key"), std::string::npos);
}

TEST(NodeDataDir, WithoutDataDirKeysGoToATemporaryDirectory) {
  Config c = DefaultConfig();
  c.name = "orvane";
  c.data_dir = "";
  std::string ks;
  {
    // The inner block ends the node's life: stopping it leaves the temporary key store in place,
    // and only the destructor removes it.
    auto node = newNode(c);
    ks = node->KeyStoreDir();
    EXPECT_TRUE(fs::is_directory(ks));
    ASSERT_TRUE(node->Start());
    ASSERT_TRUE(node->Stop());
  }
  EXPECT_FALSE(fs::exists(ks));
}

TEST(NodeConfig, NamesPathsAndLists) {
  struct Case {
    const char* name;
    bool ok;
  };
  // The name becomes a directory under the data directory, so it must be a single plain component.
  // "keystore" would coincide with the default key store directory.
  for (auto c : std::initializer_list<Case>{{"orvane", true}, {"", false}, {"a/b", false}, {"..", false},
                                             {"keystore", false}, {"x.ipc", false}}) {
    Config cfg;
    cfg.name = c.name;
    EXPECT_EQ(bool(cfg.Validate()), c.ok) << c.name;
  }
  Config cfg;
  cfg.name = "orvane";
  cfg.data_dir = "/d";
  cfg.ipc_path = "tarn.ipc";
  // A relative socket path is placed in the data directory, an absolute one is kept, and an empty
  // one means no IPC endpoint.
  EXPECT_EQ(cfg.IPCEndpoint(), "/d/tarn.ipc");
  cfg.ipc_path = "/run/x.ipc";
  EXPECT_EQ(cfg.IPCEndpoint(), "/run/x.ipc");
  cfg.ipc_path = "";
  EXPECT_EQ(cfg.IPCEndpoint(), "");
  EXPECT_EQ(cfg.HTTPEndpoint(), "");
  cfg.http_host = "127.0.0.1";
  EXPECT_EQ(cfg.HTTPEndpoint(), "127.0.0.1:8545");
  // Spaces and tabs around an item are trimmed and empty items dropped, so ",," adds nothing.
  EXPECT_EQ(SplitAndTrim(" eth, net ,,\tweb3 "), (std::vector<std::string>{"eth", "net", "web3"}));
  EXPECT_TRUE(SplitAndTrim(" , ").empty());
  // A relative data directory is made absolute.
  Config rel = DefaultConfig();
  rel.name = "orvane";
  TempDir dir;
  auto cwd = fs::current_path();
  fs::current_path(dir.path);
  rel.data_dir = "rel";
  auto n = Node::New(rel);
  // Restored before any assertion can leave the test, because the temporary directory is about to
  // be removed. The check below also shows that the path was fixed in New and does not follow
  // later changes of directory.
  fs::current_path(cwd);
  ASSERT_TRUE(n);
  EXPECT_EQ((*n)->DataDir(), (dir.path / "rel").string());
}

// Starts a node with HTTP, WebSocket and IPC all open. node_ is declared last so that it is
// destroyed first, while the journal and the directory its services and socket use still exist.
class NodeEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    Config c = testConfig(dir_.path);
    c.http_host = "127.0.0.1";
    // The system picks free ports, so tests running side by side do not collide; the dial helpers
    // ask the node for the real address.
    c.http_port = 0;
    c.ws_host = "127.0.0.1";
    c.ws_port = 0;
    start(c);
  }
  // Replaces the current node. A test that reuses the directory must stop the old node first,
  // since newNode runs while it still exists.
  void start(Config c) {
    node_ = newNode(std::move(c), &journal_);
    ASSERT_TRUE(node_->Start());
  }
  std::shared_ptr<rpc::Client> http() { return *rpc::DialHTTP("http://" + node_->HTTPEndpoint()); }
  std::shared_ptr<rpc::Client> ws() { return *rpc::DialWebsocket("ws://" + node_->WSEndpoint()); }
  std::shared_ptr<rpc::Client> ipc() { return *rpc::DialIPC(node_->IPCEndpoint()); }
  // Only "method not found" counts as not served. Any other error, such as missing parameters,
  // still proves the method is there, which is why admin_addPeer can be probed without arguments.
  static bool serves(const std::shared_ptr<rpc::Client>& c, const std::string& method, json params = json::array()) {
    auto r = c->Call(method, params);
    if (!r && r.error().code == rpc::kMethodNotFound) {
      EXPECT_EQ(r.error().message, "the method " + method + " does not exist/is not available");
      return false;
    }
    return true;
  }
  TempDir dir_;
  std::vector<std::string> journal_;
  std::unique_ptr<Node> node_;
};

TEST_F(NodeEndpoints, PublicEntriesOverNetworkEveryEntryOverIpc) {
  // modules "net" and "web3" are configured by default: only those namespaces over HTTP and WS.
  for (auto c : {http(), ws()}) {
    EXPECT_TRUE(serves(c, "web3_clientVersion"));
    EXPECT_FALSE(serves(c, "test_echo"));
    // admin_peers is public but its namespace is not in the configured list, so the list wins.
    EXPECT_FALSE(serves(c, "admin_peers"));
    EXPECT_TRUE(serves(c, "rpc_modules"));
  }
  auto i = ipc();
  // IPC applies no filter, so the non-public secret_hush is reachable too.
  for (auto m : {"web3_clientVersion", "test_echo", "secret_hush", "admin_peers", "admin_addPeer", "debug_stacks"}) {
    EXPECT_TRUE(serves(i, m)) << m;
  }
  // Attach reaches the public entries only; AttachAll reaches everything.
  auto pub = *node_->Attach();
  EXPECT_TRUE(serves(pub, "test_echo"));
  EXPECT_TRUE(serves(pub, "admin_peers"));
  EXPECT_TRUE(serves(pub, "debug_metrics"));
  // The admin namespace has both public and non-public entries: admin_peers was served just above,
  // admin_addPeer is not.
  EXPECT_FALSE(serves(pub, "admin_addPeer", {"enode://x"}));
  EXPECT_FALSE(serves(pub, "secret_hush"));
  EXPECT_FALSE(serves(pub, "debug_verbosity", {3}));
  EXPECT_TRUE(serves(*node_->AttachAll(), "secret_hush"));
}

TEST_F(NodeEndpoints, ModuleListsAndThePublicFlag) {
  ASSERT_TRUE(node_->Stop());
  Config c = testConfig(dir_.path);
  c.http_host = "127.0.0.1";
  c.http_port = 0;
  // The space after the comma is trimmed, so this is the list "secret" and "test".
  c.http_modules = SplitAndTrim("secret, test");
  c.ws_host = "127.0.0.1";
  c.ws_port = 0;
  c.ws_modules = {};  // no list: every public entry
  start(c);
  auto h = http();
  EXPECT_TRUE(serves(h, "secret_hush"));  // listed, though not public
  EXPECT_TRUE(serves(h, "test_echo"));
  EXPECT_FALSE(serves(h, "web3_clientVersion"));
  auto modules = h->Call("rpc_modules");
  // "rpc" appears without being listed because every server registers it for itself.
  EXPECT_EQ(*modules, json::parse(R"({"rpc":"1.0","secret":"1.0","test":"1.0"})"));
  auto w = ws();
  EXPECT_TRUE(serves(w, "test_echo"));
  EXPECT_TRUE(serves(w, "web3_clientVersion"));
  EXPECT_TRUE(serves(w, "admin_nodeInfo"));
  // With no list the public flag decides, so the entry that HTTP serves above is missing here.
  EXPECT_FALSE(serves(w, "secret_hush"));
  EXPECT_FALSE(serves(w, "admin_stopRPC"));
}

// The per-connection bounds of the configuration reach every streaming endpoint (0: none).
TEST(NodeBounds, ConnectionBoundsFollowTheConfig) {
  struct Case {
    size_t subscriptions, queueBytes;
    size_t acceptedSubscriptions, endpointQueueBytes;
  } cases[] = {{2, 4096, 2, 4096}, {0, 0, 5, SIZE_MAX}};
  for (const auto& c : cases) {
    TempDir dir;
    Config cfg = testConfig(dir.path);
    cfg.max_subscriptions_per_conn = c.subscriptions;
    cfg.max_outbound_bytes = c.queueBytes;
    std::vector<std::string> journal;
    auto node = newNode(cfg, &journal);
    ASSERT_TRUE(node->Start());
    // Already set when the node was constructed; checked here after a start to show that it was
    // not changed.
    EXPECT_EQ(node->endpoint_options.max_outbound_bytes, c.endpointQueueBytes);
    auto client = *rpc::DialIPC(node->IPCEndpoint());
    size_t accepted = 0;
    for (int i = 0; i < 5; ++i) {
      auto sub = client->Subscribe("test", json::array({"counter", "0x0"}), [](const json&) {});
      if (sub) {
        ++accepted;
        continue;
      }
      // A refusal must come from the limit and not from some other subscription error.
      EXPECT_EQ(sub.error().code, rpc::kLimitExceeded);
    }
    EXPECT_EQ(accepted, c.acceptedSubscriptions);
    client->Close();
    ASSERT_TRUE(node->Stop());
  }
}

TEST_F(NodeEndpoints, OwnApis) {
  auto i = ipc();
  auto version = i->Call("web3_clientVersion");
  ASSERT_TRUE(version);
  // Only the prefix is compared, because the architecture and compiler parts depend on the build.
  EXPECT_EQ(version->get<std::string>().rfind("orvane/v0.3.0/linux-", 0), 0u) << *version;
  EXPECT_EQ(*i->Call("web3_sha3", {"0x68656c6c6f20776f726c64"}),
            "0x47173285a8d7341e5e972fc677286384f802f8ef42a5ec5f03bbfa254cb01fad");
  // "0x" is accepted as zero bytes of input.
  EXPECT_EQ(*i->Call("web3_sha3", {"0x"}), "0xc5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470");
  // This one lacks the 0x prefix, and the next has an odd number of digits; both are reported as
  // bad parameters rather than hashed.
  EXPECT_EQ(i->Call("web3_sha3", {"68656c"}).error().code, rpc::kInvalidParams);
  EXPECT_EQ(i->Call("web3_sha3", {"0x123"}).error().code, rpc::kInvalidParams);
  EXPECT_EQ(*i->Call("admin_datadir"), dir_.path.string());
  EXPECT_EQ(*i->Call("admin_peers"), json::array());
  auto info = *i->Call("admin_nodeInfo");
  EXPECT_EQ(info["id"], Hex(node_->NodeID().View()));
  EXPECT_EQ(info["listenAddr"], ":30303");
  // A full-length node id of 128 hex digits. The short id "abc" below must be turned down.
  std::string id(128, 'a');
  EXPECT_EQ(*i->Call("admin_addPeer", {"enode://" + id + "@10.0.0.1:30303"}), true);
  EXPECT_FALSE(i->Call("admin_addPeer", {"enode://abc@10.0.0.1:30303"}));
  EXPECT_FALSE(i->Call("admin_removePeer", {"http://x"}));
  EXPECT_TRUE(i->Call("debug_stacks")->get<std::string>().find("thread ") != std::string::npos);
  EXPECT_TRUE(i->Call("debug_metrics")->contains("system"));
  auto mem = *i->Call("debug_memStats");
  for (auto k : {"VmRSS", "RssAnon", "HeapInUse", "HeapSys"}) EXPECT_TRUE(mem.contains(k)) << k;
  EXPECT_TRUE(i->Call("debug_verbosity", {0}));
  EXPECT_EQ(i->Call("debug_verbosity", {"x"}).error().code, rpc::kInvalidParams);
}

TEST_F(NodeEndpoints, AdminStartsAndStopsNetworkEndpoints) {
  // The calls go over IPC, which stays open while the HTTP and WebSocket endpoints are closed and
  // reopened.
  auto i = ipc();
  EXPECT_EQ(i->Call("admin_startRPC", {"127.0.0.1", 0}).error().message.rfind("HTTP RPC already running on", 0), 0u);
  EXPECT_EQ(*i->Call("admin_stopRPC"), true);
  EXPECT_EQ(node_->HTTPEndpoint(), "");
  EXPECT_EQ(i->Call("admin_stopRPC").error().message, "HTTP RPC not running");
  // A null stands for the origins, and the module list is one string, here "test" alone, so web3
  // is no longer served.
  ASSERT_EQ(*i->Call("admin_startRPC", {"127.0.0.1", 0, nullptr, "test"}), true);
  auto h = http();
  EXPECT_TRUE(serves(h, "test_echo"));
  EXPECT_FALSE(serves(h, "web3_clientVersion"));
  EXPECT_EQ(*i->Call("admin_stopWS"), true);
  EXPECT_EQ(i->Call("admin_stopWS").error().message, "WebSocket RPC not running");
  ASSERT_EQ(*i->Call("admin_startWS", {"127.0.0.1", 0}), true);
  EXPECT_TRUE(serves(ws(), "web3_clientVersion"));
  // 70000 does not fit a 16-bit port. HTTP is running again at this point, so the error code also
  // shows that the port is checked before the "already running" test.
  EXPECT_EQ(i->Call("admin_startRPC", {"127.0.0.1", 70000}).error().code, rpc::kInvalidParams);
}

TEST(NodeInterrupt, CountsDownThenPanics) {
  std::vector<std::string> lines;
  std::mutex mu;
  auto old = log::Root().GetHandler();
  // Captures the log lines of the whole process. The handler refers to locals of this test, so the
  // old one is put back before they go out of scope.
  log::Root().SetHandler(log::FuncHandler([&](const log::Record& r) {
    std::lock_guard lock(mu);
    std::string line = r.msg;
    for (size_t k = 0; k + 1 < r.ctx.size(); k += 2) line += " " + log::FormatValue(r.ctx[k]) + "=" + log::FormatValue(r.ctx[k + 1]);
    lines.push_back(line);
  }));
  int stops = 0, panics = 0;
  InterruptHandler h([&] { stops++; }, [&] { panics++; });
  // OnInterrupt is called directly, without a signal: the first call begins the stop and the next
  // nine only warn.
  for (int i = 0; i < 10; ++i) h.OnInterrupt();
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(panics, 0);
  h.OnInterrupt();
  EXPECT_EQ(panics, 1);
  log::Root().SetHandler(old);
  // The eleventh call panics without logging, so there are ten lines.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "Got interrupt, shutting down...");
  for (int i = 1; i < 10; ++i) {
    // The line at index 1 is the second interrupt and says 9 more are needed (10 + 1 - 2); the one
    // at index 9 is the tenth and says 1.
    EXPECT_EQ(lines[i], "Already shutting down, interrupt more to panic. times=" + std::to_string(10 - i));
  }
}

TEST(NodeInterrupt, SignalStopsTheNode) {
  TempDir dir;
  auto n = Node::New(testConfig(dir.path));
  ASSERT_TRUE(n);
  auto& node = *n;
  node->install_interrupt_handler = true;
  int heard = 0;
  // Subscribed before the node starts, so it has the lower token and runs first for each
  // interrupt. The count is therefore complete before the node's own listener begins the stop.
  auto token = SubscribeInterrupts([&] { heard++; });  // another listener, like the program's trap
  ASSERT_TRUE(token);
  ASSERT_TRUE(node->Start());
  ::raise(SIGINT);
  // The stop runs on another thread, so the test waits for it rather than checking Running
  // straight away.
  node->Wait();
  EXPECT_FALSE(node->Running());
  UnsubscribeInterrupts(*token);
  EXPECT_EQ(heard, 1);
}

// The program's own trap registers with the signal fan-out before or after the node starts; either
// way both react to one interrupt (one handler must not replace the other).
TEST(NodeInterrupt, TheProgramsOwnRegistrationHearsTheSameInterrupt) {
  for (bool trapFirst : {true, false}) {
    SCOPED_TRACE(trapFirst ? "trap registered first" : "node started first");
    TempDir dir;
    auto n = Node::New(testConfig(dir.path));
    ASSERT_TRUE(n);
    auto& node = *n;
    node->install_interrupt_handler = true;
    std::shared_ptr<SignalQueue> trap;
    if (trapFirst) trap = NotifySignals({SIGINT});
    ASSERT_TRUE(node->Start());
    if (!trapFirst) trap = NotifySignals({SIGINT});
    ::raise(SIGINT);
    // The timeout turns a lost signal into a failed expectation instead of a test that hangs.
    EXPECT_EQ(trap->WaitFor(std::chrono::seconds(10)), std::optional<int>(SIGINT));
    // The trap may hear the signal before the node has stopped, so this polls for up to ten
    // seconds, 1000 times 10 ms.
    for (int i = 0; i < 1000 && node->Running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(node->Running());
    // Ends this round's registration, so the next round begins without it.
    StopSignals(trap);
  }
}

// The stop an interrupt begins runs on a thread of the node's; dropping the node right away
// must wait for it rather than leave it running on a freed node (the sanitizer builds see that).
TEST(NodeInterrupt, NodeDroppedRightAfterAnInterrupt) {
  for (int round = 0; round < 10; ++round) {
    TempDir dir;
    auto n = Node::New(testConfig(dir.path));
    ASSERT_TRUE(n);
    (*n)->install_interrupt_handler = true;
    ASSERT_TRUE((*n)->Start());
    ::raise(SIGINT);
    // Odd rounds wait a millisecond so that the drop meets the stop at different stages, from not
    // yet begun to under way or finished.
    if (round % 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The destructor unsubscribes, joins a stop that has begun and stops the node itself if it is
    // still running.
    n->reset();
  }
}

// The admin API opens endpoints from the entry list while the node may be stopping.
TEST(NodeEndpointsRace, AdminStartsWhileTheNodeStops) {
  TempDir dir;
  auto node = newNode(testConfig(dir.path));
  ASSERT_TRUE(node->Start());
  std::thread admin([&] {
    for (int i = 0; i < 50; ++i) {
      // The result of StopHTTP is ignored because the node's own stop may have closed the endpoint
      // in between. Once the node has cleared its entry list, a server opened here offers only
      // rpc_modules.
      if (node->StartHTTP("127.0.0.1", 0, {}, {})) (void)node->StopHTTP();
    }
  });
  EXPECT_TRUE(node->Stop());
  // Joined before the node is destroyed, because the thread uses it through a reference.
  admin.join();
  EXPECT_FALSE(node->Running());
}

}  // namespace
}  // namespace eth::node
