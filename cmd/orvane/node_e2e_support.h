#pragma once
// Support for the tests that run the real orvane binary as a node: a fresh data directory with a
// small genesis, the node process (standard error to a file, so its log never fills a pipe),
// and a Vantor driver that runs consensus blocks of signed transfers.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/subprocess_for_test.h"
#include "ethlib/common/hex.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/core/types/signer.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/crypto/secp256k1.h"
#include "vantor/client/client.h"
#include "vantor/types/messages.h"

namespace orvane::cmd::e2e {

inline const eth::PrivateKey& Key() {
  static const eth::PrivateKey k =
      *eth::PrivateKey::FromHex("45a915e4d060149eb4365960e6a7a45f334393093061116b197e3240065ff2d8");
  return k;
}
inline eth::Address Sender() { return *eth::PrivateKeyToAddress(Key()); }
inline constexpr uint64_t kChainId = 1337;

inline uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// DataDir: a fresh directory initialised by the real binary with a small Byzantium genesis that
// funds Sender().
class DataDir {
 public:
  explicit DataDir(const std::string& name) {
    path_ = (std::filesystem::temp_directory_path() / (name + "-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    std::string genesis = path_ + "/genesis.json";
    std::ofstream(genesis) << R"({"config":{"chainId":1337,"homesteadBlock":0,"eip150Block":0,)"
                           << R"("eip155Block":0,"eip158Block":0,"byzantiumBlock":0},)"
                           << R"("difficulty":"0x20000","gasLimit":"0x7a1200","timestamp":"0x0",)"
                           << R"("alloc":{")" << Sender().HexPrefixed()
                           << R"(":{"balance":"0x1000000000000000000000"}}})";
    auto r = orvane::testing::Run({ORVANE_BIN, "--datadir", path_, "init", genesis});
    initStatus_ = r.status;
    initOutput_ = r.out + r.err;
  }
  ~DataDir() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }
  int InitStatus() const { return initStatus_; }
  const std::string& InitOutput() const { return initOutput_; }

 private:
  std::string path_;
  int initStatus_ = -1;
  std::string initOutput_;
};

// NodeProcess runs orvane on a data directory with the Vantor server on a free port.
class NodeProcess {
 public:
  NodeProcess(const std::string& dataDir, const std::string& protocol, uint16_t rpcPort,
              std::vector<std::string> extra = {})
      : vantorPort_(FreePort()), rpcPort_(rpcPort), logPath_(dataDir + "/node.log") {
    vantorAddr_ = "tcp://127.0.0.1:" + std::to_string(vantorPort_);
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>>" + logPath_, ORVANE_BIN,
                                     "--datadir", dataDir, "--nousb", "--vantor_laddr", vantorAddr_,
                                     "--vantor_protocol", protocol, "--rpc", "--rpcport",
                                     std::to_string(rpcPort), "--rpcapi", "eth,net,web3,txpool",
                                     "--ambrel_addr", "tcp://127.0.0.1:" + std::to_string(FreePort())};
    argv.insert(argv.end(), extra.begin(), extra.end());
    proc_ = std::make_unique<orvane::testing::Process>(argv);
    protocol_ = protocol;
  }

  // Connect waits (up to timeout) until the Vantor server answers info.
  std::unique_ptr<client::Client> Connect(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      auto c = protocol_ == "grpc" ? client::DialGRPC(vantorAddr_, std::chrono::seconds(2))
                                   : client::DialSocket(vantorAddr_, std::chrono::seconds(30));
      if (c && (*c)->Call(types::ToRequestInfo())) return std::move(*c);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  }

  orvane::testing::Process& Proc() { return *proc_; }
  std::string Log() const {
    std::ifstream f(logPath_);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  uint16_t RPCPort() const { return rpcPort_; }

 private:
  uint16_t vantorPort_;
  uint16_t rpcPort_;
  std::string vantorAddr_;
  std::string logPath_;
  std::string protocol_;
  std::unique_ptr<orvane::testing::Process> proc_;
};

// Transfer signs a plain transfer of value wei from Sender() under the chain's EIP-155 rule.
inline eth::Bytes Transfer(uint64_t nonce, const eth::Address& to, uint64_t value) {
  auto tx = eth::SignTx(eth::NewTransaction(nonce, to, value, 21000, 1, {}),
                        eth::Signer::EIP155(kChainId), Key());
  return tx->Encode();
}

inline eth::Address Recipient(uint64_t n) {
  eth::Bytes b(20, 0x11);
  b[19] = uint8_t(n);
  b[18] = uint8_t(n >> 8);
  return eth::Address::FromView(b);
}

// BlockTime: consensus times increase by one second per height and stay in the past.
inline uint64_t BlockTime(uint64_t height) {
  static const uint64_t base = uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count()) -
                               100000;
  return base + height;
}

// BlockTxs: the transactions of consensus block `height` (deterministic, so a block can be
// replayed): `per` transfers with consecutive nonces.
inline std::vector<eth::Bytes> BlockTxs(uint64_t height, uint64_t per) {
  std::vector<eth::Bytes> out;
  for (uint64_t i = 0; i < per; ++i) out.push_back(Transfer((height - 1) * per + i, Recipient(height), 1 + i));
  return out;
}

// Runner drives consensus blocks over a Vantor client.
struct BlockRun {
  std::vector<types::Response> delivers;
  types::Response commit;
};

inline eth::Result<types::Response> Call(client::Client& c, const types::Request& r) { return c.Call(r); }

// BeginAndDeliver opens block `height` and delivers txs; EndAndCommit closes it.
inline eth::Result<std::vector<types::Response>> BeginAndDeliver(client::Client& c, uint64_t height,
                                                                 const std::vector<eth::Bytes>& txs) {
  types::Header h;
  h.set_height(height);
  h.set_time(BlockTime(height));
  h.set_num_txs(txs.size());
  if (auto r = c.Call(types::ToRequestBeginBlock({}, &h)); !r) return std::unexpected(r.error());
  std::vector<types::Response> out;
  for (const auto& tx : txs) {
    auto r = c.Call(types::ToRequestDeliverTx(tx));
    if (!r) return std::unexpected(r.error());
    out.push_back(*r);
  }
  return out;
}

inline eth::Result<types::Response> EndAndCommit(client::Client& c, uint64_t height) {
  if (auto r = c.Call(types::ToRequestEndBlock(height)); !r) return std::unexpected(r.error());
  return c.Call(types::ToRequestCommit());
}

}  // namespace orvane::cmd::e2e
