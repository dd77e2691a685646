#pragma once
// A small chain for the API set's tests and benchmarks, served over real HTTP and WebSocket
// endpoints (public entries only, as a node serves them without a module list) and in-process
// (every entry, as over IPC).
//
// Contracts in the genesis state:
//   kLogger    stores calldata word 0 in slot 0, logs it (LOG1, topic = data = the word), returns it
//   kReverter  reverts with Error("nope")
//   kCaller    calls kLogger with its calldata word, then kReverter, then stops
//   kAdder     PUSH1 1 PUSH1 2 ADD PUSH1 0 MSTORE STOP
//   kToken     balanceOf-like: returns slot keccak(address word ++ 1) for the address at calldata 4

#include <filesystem>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/ethapi/apis.h"
#include "ethlib/ethapi/testing_backend.h"
#include "ethlib/node/service.h"
#include "ethlib/rpc/client.h"
#include "ethlib/rpc/http_server.h"
#include "ethlib/rpc/server.h"
#include "ethlib/rpc/ws_server.h"

namespace eth::ethapi::testing {

inline const PrivateKey kKey = *PrivateKey::FromHex("45a915e4d060149eb4365960e6a7a45f334393093061116b197e3240065ff2d8");
inline const Address kSender = *PrivateKeyToAddress(kKey);
inline const Address kLogger = *Address::FromHex("0000000000000000000000000000000000000a01");
inline const Address kReverter = *Address::FromHex("0000000000000000000000000000000000000a02");
inline const Address kCaller = *Address::FromHex("0000000000000000000000000000000000000a03");
inline const Address kAdder = *Address::FromHex("0000000000000000000000000000000000000a04");
inline const Address kToken = *Address::FromHex("0000000000000000000000000000000000000a05");
inline const Address kRecipient = *Address::FromHex("0000000000000000000000000000000000000b0b");

inline const std::string kLoggerCode = "6000358060005560005260003560206000a160206000f3";
inline const std::string kLoggerInit = "601780600b6000396000f3" + kLoggerCode;
inline const std::string kReverterCode = "7f08c379a0" + std::string(56, '0') + "600052" + "7f00000020" +
                                         std::string(56, '0') + "602052" + "7f000000046e6f7065" +
                                         std::string(48, '0') + "604052" + "60646000fd";
inline const std::string kCallerCode = "6000356000526000600060206000600073" + kLogger.Hex() + "5af150" +
                                       "6000600060006000600073" + kReverter.Hex() + "5af15000";
inline const std::string kAdderCode = "600160020160005200";
inline const std::string kTokenCode = "600435600052600160205260406000205460005260206000f3";

// TokenSlot: where kToken keeps holder's balance.
inline Hash TokenSlot(const Address& holder) {
  Bytes key(64, 0);
  std::copy(holder.data(), holder.data() + 20, key.begin() + 12);
  key[63] = 1;
  return Keccak256(key);
}

inline GenesisAlloc TestAlloc() {
  GenesisAlloc alloc;
  alloc[kSender].balance = uint256(1) << 100;
  alloc[kLogger].code = *FromHex(kLoggerCode);
  alloc[kReverter].code = *FromHex(kReverterCode);
  alloc[kCaller].code = *FromHex(kCallerCode);
  alloc[kAdder].code = *FromHex(kAdderCode);
  alloc[kToken].code = *FromHex(kTokenCode);
  alloc[kToken].storage[TokenSlot(kSender)] = Hash::FromView(uint256(1000).ToMinimalBytes());
  return alloc;
}

// Word: a 32-byte calldata word holding v.
inline Bytes Word(uint64_t v) {
  auto b = uint256(v).ToBigEndian();
  return Bytes(b.begin(), b.end());
}

class TestChain {
 public:
  explicit TestChain(const std::filesystem::path& keyStoreDir = {}, std::string_view fork = "Byzantium")
      : backend(std::make_shared<TestBackend>(TestAlloc(), keyStoreDir, fork)), apis(GetAPIs(backend, {})) {}

  // Tx signs a transaction from kSender with the next nonce (to absent: a creation).
  TransactionPtr Tx(std::optional<Address> to, Bytes data, uint64_t value = 0, uint64_t gas = 200'000) {
    Transaction t = to ? NewTransaction(nonce, *to, value, gas, legacyPrice, std::move(data))
                       : NewContractCreation(nonce, value, gas, legacyPrice, std::move(data));
    ++nonce;
    return std::make_shared<const Transaction>(*SignTx(t, MakeSigner(backend->ChainConfig(), 1), kKey));
  }

  // FeeTx signs a fee-market transaction (EIP-1559) from kSender with the next nonce.
  TransactionPtr FeeTx(std::optional<Address> to, Bytes data, uint64_t tipCap, uint64_t feeCap,
                       AccessList accessList = {}, uint64_t gas = 200'000) {
    TxData d;
    d.type = kDynamicFeeTxType;
    d.chainId = *backend->ChainConfig().chainId;
    d.nonce = nonce++;
    d.gasTipCap = tipCap;
    d.gasPrice = feeCap;
    d.gas = gas;
    d.to = to;
    d.data = std::move(data);
    d.accessList = std::move(accessList);
    const auto& cfg = backend->ChainConfig();
    return std::make_shared<const Transaction>(*SignTx(Transaction(d), MakeSigner(cfg, 1, UINT64_MAX), kKey));
  }

  // Server builds a JSON-RPC server with the public entries (publicOnly) or all of them.
  std::shared_ptr<rpc::Server> Server(bool publicOnly) {
    auto s = std::make_shared<rpc::Server>();
    for (const auto& api : publicOnly ? node::FilterAPIs(apis, {}) : apis) (void)s->RegisterName(api.ns, api.service);
    return s;
  }

  std::shared_ptr<TestBackend> backend;
  std::vector<rpc::API> apis;
  uint64_t nonce = 0;
  uint64_t legacyPrice = 1;  // the gas price of Tx (above the base fee on London chains)
};

// Endpoints: HTTP and WebSocket on loopback over the public entries, and an in-process client
// over all of them.
struct Endpoints {
  explicit Endpoints(TestChain& chain)
      : http(chain.Server(true), {}), ws(chain.Server(true), {}), all(chain.Server(false)) {
    httpEp = *http.Start("127.0.0.1", 0);
    wsEp = *ws.Start("127.0.0.1", 0);
  }
  std::shared_ptr<rpc::Client> Http() { return *rpc::DialHTTP("http://" + httpEp); }
  std::shared_ptr<rpc::Client> Ws() { return *rpc::DialWebsocket("ws://" + wsEp); }
  std::shared_ptr<rpc::Client> InProc() { return rpc::DialInProc(all); }

  rpc::HttpServer http;
  rpc::WsServer ws;
  std::shared_ptr<rpc::Server> all;
  std::string httpEp, wsEp;
};

}  // namespace eth::ethapi::testing
