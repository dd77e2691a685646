/*
 * Writes small suite files to the temp directory, runs RunTransactionTests on them and checks the
 * counts and parts of the report. The transactions are signed with one fixed key, so the expected
 * hashes and senders are computed here instead of being written out as constants. The last test
 * checks TxRulesForFork by itself, without a file.
 */
#include "tools/evm/tx_runner.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/secp256k1.h"

namespace evmtool {
namespace {

namespace fs = std::filesystem;

eth::PrivateKey Key() {
  eth::PrivateKey k;
  k.bytes.fill(0x42);
  return k;
}

eth::Transaction DynamicFee() {
  eth::TxData d;
  d.type = eth::kDynamicFeeTxType;
  d.chainId = 1;
  d.gasTipCap = 1;
  d.gasPrice = 2;
  // 0x5208, exactly the base cost of a call without data. The recipient below matters: without one
  // this would be a contract creation, which costs more.
  d.gas = 21000;
  d.to = eth::Address();
  return eth::SignTx(eth::Transaction(d), eth::Signer::London(1), Key()).value();
}

// The name depends only on the process id, so two of these alive at once in one process would
// share a file; each test keeps just one.
struct TempFile {
  fs::path path;
  explicit TempFile(const nlohmann::json& doc)
      : path(fs::temp_directory_path() / ("orvane_tx_runner_" + std::to_string(::getpid()) + ".json")) {
    // The unnamed stream is destroyed at the end of this statement, so the text is flushed and
    // closed before the runner opens the file.
    std::ofstream(path) << doc.dump();
  }
  ~TempFile() { fs::remove(path); }
};

// A typed transaction in the newer layout: refused before Berlin, accepted from London with its
// hash, sender and intrinsic gas; a wrong expectation is a failure, not a pass.
TEST(TransactionRunnerTest, NewerLayoutPerFork) {
  const eth::Transaction tx = DynamicFee();
  const std::string sender = eth::PrivateKeyToAddress(Key()).value().HexPrefixed();
  nlohmann::json ok = {{"hash", tx.Hash().HexPrefixed()}, {"sender", sender}, {"intrinsicGas", "0x5208"}};
  nlohmann::json doc = {{"typed", {{"txbytes", "0x" + eth::Hex(tx.Encode())},
                                   {"result",
                                    {{"Istanbul", {{"exception", "TR_TypeNotSupported"}}},
                                     {"Berlin", {{"exception", "TR_TypeNotSupported"}}},
                                     {"London", ok},
                                     {"Cancun", ok},
                                     {"Shanghai", {{"hash", ok["hash"]}, {"sender", sender}, {"intrinsicGas", "0x5209"}}},
                                     {"Prague", ok}}}}}};
  TempFile f(doc);
  std::ostringstream out;
  const RunCounts c = RunTransactionTests({f.path.string()}, {}, out);
  // Passed: the refusals under Istanbul and Berlin, and the acceptances under London and Cancun.
  // Failed: Shanghai, whose expected gas 0x5209 is one too high, and Prague, which has no rules.
  EXPECT_EQ(c.passed, 4) << out.str();
  EXPECT_EQ(c.failed, 2) << out.str();
  EXPECT_NE(out.str().find("intrinsic gas 21000, want 21001"), std::string::npos);
  EXPECT_NE(out.str().find("unsupported fork"), std::string::npos);

  std::ostringstream one;
  TxTestOptions o;
  o.fork = "London";
  EXPECT_EQ(RunTransactionTests({f.path.string()}, o, one).passed, 1);
}

// The older layout: forks beside "rlp"; an empty object means refused.
TEST(TransactionRunnerTest, OlderLayoutAndSkips) {
  // The signature is bound to chain id 1, which the Frontier rules refuse and the EIP158 rules
  // accept.
  const eth::Transaction legacy =
      eth::SignTx(eth::NewTransaction(0, eth::Address(), 0, 21000, 1, {}), eth::Signer::EIP155(1), Key()).value();
  // No 0x prefix here, unlike the test above; the runner strips one where present, so both
  // spellings match.
  const std::string sender = eth::PrivateKeyToAddress(Key()).value().Hex();
  nlohmann::json doc = {
      {"legacy", {{"rlp", "0x" + eth::Hex(legacy.Encode())},
                  {"Frontier", nlohmann::json::object()},
                  {"EIP158", {{"hash", legacy.Hash().Hex()}, {"sender", sender}}}}},
      {"TransactionWithHighNonce256", {{"rlp", "0xzz"}, {"Frontier", {{"hash", "00"}, {"sender", "00"}}}}},
      {"badHex", {{"rlp", "0xzz"}, {"Frontier", nlohmann::json::object()}}}};
  TempFile f(doc);
  std::ostringstream out;
  const RunCounts c = RunTransactionTests({f.path.string()}, {}, out);
  EXPECT_EQ(c.passed, 3) << out.str();
  EXPECT_EQ(c.failed, 0) << out.str();
  // This case has broken hex and would fail if judged, but the skip is looked up before the check.
  // It applies because an expectation with a sender counts as acceptance.
  EXPECT_EQ(c.skipped, 1);
  EXPECT_NE(out.str().find("64-bit"), std::string::npos);
}

TEST(TransactionRunnerTest, ForkNamesMapToRules) {
  EXPECT_FALSE(TxRulesForFork("Frontier")->homestead);
  EXPECT_TRUE(TxRulesForFork("EIP150")->homestead);
  EXPECT_FALSE(TxRulesForFork("EIP150")->eip155);
  EXPECT_TRUE(TxRulesForFork("ConstantinopleFix")->eip155);
  EXPECT_FALSE(TxRulesForFork("ConstantinopleFix")->istanbul);
  EXPECT_TRUE(TxRulesForFork("Paris")->london);
  EXPECT_FALSE(TxRulesForFork("Paris")->shanghai);
  EXPECT_TRUE(TxRulesForFork("Cancun")->cancun);
  EXPECT_TRUE(TxRulesForFork("Merge")->london);
  EXPECT_FALSE(TxRulesForFork("Prague").has_value());
}

}  // namespace
}  // namespace evmtool
