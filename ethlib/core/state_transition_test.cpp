#include "ethlib/core/state_transition.h"

#include <gtest/gtest.h>

#include "ethlib/common/hex.h"
#include "ethlib/core/types/contract_address.h"
#include "ethlib/crypto/secp256k1.h"
#include "ethlib/state/trie_database.h"

namespace eth {
namespace {

struct Fixture {
  PrivateKey key;
  Address sender;
  Address contract;
  std::unique_ptr<state::StateDB> st;
  Header header;

  Fixture() {
    key[31] = 1;
    sender = PrivateKeyToAddress(key).value();
    contract[19] = 0xcc;
    st = std::make_unique<state::StateDB>(state::NewMemoryStateDatabase());
    st->SetBalance(sender, uint256(1'000'000'000));
    header.number = 1;
    header.gasLimit = 1'000'000;
    header.coinbase[19] = 0xcb;
  }
  Transaction sign(const ChainConfig& c, Transaction tx) {
    return SignTx(tx, MakeSigner(c, header.number), key).value();
  }
};

TEST(StateTransitionTest, InvalidTransactionsLeaveStateAndPoolUntouched) {
  ChainConfig config = ChainConfigForTestFork("Byzantium").value();
  struct Case {
    uint64_t nonce;
    uint64_t gas;
    uint64_t value;
    uint64_t pool;
    const char* err;
  } cases[] = {
      {1, 21000, 0, 1'000'000, kErrNonceTooHigh},
      {0, 20999, 0, 1'000'000, kErrIntrinsicGas},
      {0, 21000, 0, 20'000, kErrGasLimitReached},
      {0, 2'000'000'000, 0, UINT64_MAX, kErrInsufficientFundsForGas},
      {0, 21000, 999'990'000, 1'000'000, kErrInsufficientFundsForTransfer},
  };
  for (const auto& tc : cases) {
    Fixture f;
    auto root = f.st->IntermediateRoot(true).value();
    auto tx = f.sign(config, NewTransaction(tc.nonce, f.contract, tc.value, tc.gas, 1, {}));
    GasPool gp(tc.pool);
    uint64_t used = 0;
    auto r = ApplyTransaction(config, nullptr, std::nullopt, gp, *f.st, f.header, tx, used);
    ASSERT_FALSE(r) << tc.err;
    EXPECT_EQ(r.error().message, tc.err);
    EXPECT_EQ(gp.Gas(), tc.pool) << tc.err;
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(f.st->IntermediateRoot(true).value(), root) << tc.err;
  }
}

TEST(StateTransitionTest, RefundIsCappedAtHalfTheGasUsed) {
  Fixture f;
  ChainConfig config = ChainConfigForTestFork("Byzantium").value();
  // Clears a set slot: 5000 gas with a 15000 refund, more than half of what the call used.
  f.st->SetCode(f.contract, FromHexLoose("6000600055").value());
  f.st->SetState(f.contract, 0, 1);
  f.st->Finalise(true);
  auto tx = f.sign(config, NewTransaction(0, f.contract, 0, 100'000, 2, {}));
  GasPool gp(1'000'000);
  uint64_t used = 0;
  auto r = ApplyTransaction(config, nullptr, std::nullopt, gp, *f.st, f.header, tx, used);
  ASSERT_TRUE(r) << r.error().message;
  uint64_t raw = 21000 + 3 + 3 + 5000;
  EXPECT_EQ(r->gasUsed, raw - raw / 2);
  EXPECT_EQ(used, r->gasUsed);
  EXPECT_EQ(gp.Gas(), 1'000'000 - r->gasUsed);
  EXPECT_EQ(f.st->GetBalance(f.header.coinbase), uint256(r->gasUsed * 2));
  EXPECT_EQ(f.st->GetBalance(f.sender), uint256(1'000'000'000 - r->gasUsed * 2));
  EXPECT_EQ(f.st->GetNonce(f.sender), 1u);
}

TEST(StateTransitionTest, ReceiptCarriesRootBeforeByzantiumAndStatusAfter) {
  for (const char* fork : {"EIP158", "Byzantium"}) {
    Fixture f;
    ChainConfig config = ChainConfigForTestFork(fork).value();
    // Creation whose init code fails: the receipt says so and still names the address.
    auto tx = f.sign(config, NewContractCreation(0, 0, 100'000, 1, FromHexLoose("fe").value()));
    GasPool gp(1'000'000);
    uint64_t used = 0;
    auto r = ApplyTransaction(config, nullptr, std::nullopt, gp, *f.st, f.header, tx, used);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->gasUsed, 100'000u) << fork;
    EXPECT_EQ(r->contractAddress, CreateAddress(f.sender, 0));
    if (std::string(fork) == "Byzantium") {
      EXPECT_TRUE(r->postState.empty());
      EXPECT_EQ(r->status, kReceiptStatusFailed);
    } else {
      EXPECT_EQ(r->postState.size(), 32u);
      EXPECT_EQ(Hash::FromView(r->postState), f.st->IntermediateRoot(true).value());
    }
  }
}

TEST(StateTransitionTest, LogsOfTheTransactionEnterTheReceipt) {
  Fixture f;
  ChainConfig config = ChainConfigForTestFork("ConstantinopleFix").value();
  f.st->SetCode(f.contract, FromHexLoose("60ff60005360016000a0").value());  // LOG0 of one byte
  auto tx = f.sign(config, NewTransaction(0, f.contract, 0, 100'000, 1, {}));
  f.st->Prepare(tx.Hash(), Hash(), 0);
  GasPool gp(1'000'000);
  uint64_t used = 0;
  auto r = ApplyTransaction(config, nullptr, std::nullopt, gp, *f.st, f.header, tx, used);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->logs.size(), 1u);
  EXPECT_EQ(r->logs[0].data, Bytes{0xff});
  EXPECT_EQ(r->logs[0].address, f.contract);
  EXPECT_TRUE(r->bloom.Test(f.contract.View()));
  EXPECT_EQ(r->status, kReceiptStatusSuccessful);
}

// EIP-1559: the sender pays base fee plus tip per gas, the beneficiary gets only the tip, the
// base fee is burnt; caps below the base fee or a tip above the cap make the message invalid.
TEST(StateTransitionTest, FeeMarketPaysTipAndBurnsBaseFee) {
  struct Case {
    uint64_t feeCap, tipCap;
    const char* err;  // null: valid
    uint64_t price;   // effective price per gas when valid
  } cases[] = {{100, 5, nullptr, 15}, {12, 5, nullptr, 12}, {9, 1, kErrFeeCapTooLow, 0},
               {20, 21, kErrTipAboveFeeCap, 0}};
  for (const auto& tc : cases) {
    Fixture f;
    vm::BlockContext bc;
    bc.coinbase = f.header.coinbase;
    bc.gasLimit = f.header.gasLimit;
    bc.baseFee = 10;
    vm::EVM evm(bc, {}, *f.st, vm::Fork::London);
    Message m;
    m.from = f.sender;
    m.to = f.contract;
    m.gasLimit = 30000;
    m.type = 2;
    m.gasFeeCap = uint256(tc.feeCap);
    m.gasTipCap = uint256(tc.tipCap);
    GasPool gp(1'000'000);
    auto r = ApplyMessage(evm, m, gp);
    if (tc.err) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, tc.err);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->usedGas, 21000u);
    EXPECT_EQ(f.st->GetBalance(f.sender), uint256(1'000'000'000 - 21000 * tc.price));
    EXPECT_EQ(f.st->GetBalance(f.header.coinbase), uint256(21000 * (tc.price - 10)));
  }
}

// EIP-2028 and EIP-2930 in the intrinsic gas; EIP-3860 for creations.
TEST(StateTransitionTest, IntrinsicGasPerRuleSet) {
  Message m;
  m.to = Address();
  m.data = Bytes{0, 1, 2};
  EXPECT_EQ(IntrinsicGasFor(m, vm::Fork::Petersburg).value(), 21000u + 4 + 2 * 68);
  EXPECT_EQ(IntrinsicGasFor(m, vm::Fork::Istanbul).value(), 21000u + 4 + 2 * 16);
  m.accessList = {{Address(), {Hash(), Hash()}}, {Address(), {}}};
  EXPECT_EQ(IntrinsicGasFor(m, vm::Fork::Berlin).value(), 21000u + 4 + 2 * 16 + 2 * 2400 + 2 * 1900);
  Message create;
  create.data = Bytes(33, 0);
  EXPECT_EQ(IntrinsicGasFor(create, vm::Fork::London).value(), 53000u + 33 * 4);
  EXPECT_EQ(IntrinsicGasFor(create, vm::Fork::Shanghai).value(), 53000u + 33 * 4 + 2 * 2);
}

}  // namespace
}  // namespace eth
