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
  // call: a message from the sender to the contract with gas to spare.
  Message call() const {
    Message m;
    m.from = sender;
    m.to = contract;
    m.gasLimit = 30000;
    return m;
  }
  // feeBlock: the EVM's view of this block with a base fee of 10 wei.
  vm::BlockContext feeBlock() const {
    vm::BlockContext bc;
    bc.coinbase = header.coinbase;
    bc.gasLimit = header.gasLimit;
    bc.baseFee = 10;
    return bc;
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
    vm::EVM evm(f.feeBlock(), {}, *f.st, vm::Fork::London);
    Message m = f.call();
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

// EIP-2930: the slots a transaction lists are warm from its first instruction, for that
// transaction only. The contract measures its own SLOAD(0) with GAS before and after and
// returns what it cost (with PUSH1, POP and GAS): 2107 cold, 107 warm.
TEST(StateTransitionTest, AccessListWarmsTheListedSlotsForItsTransaction) {
  Fixture f;
  f.st->SetCode(f.contract, FromHexLoose("5a600054505a900360005260206000f3").value());
  f.st->Finalise(true);
  Hash one;
  one[31] = 1;
  struct Case {
    std::vector<Hash> keys;
    uint64_t probe;
  } cases[] = {{{Hash()}, 107}, {{one}, 2107}, {{}, 2107}, {{one, Hash()}, 107}};
  uint64_t nonce = 0;
  for (const auto& tc : cases) {
    vm::EVM evm(vm::BlockContext{}, {}, *f.st, vm::Fork::Berlin);
    Message m = f.call();
    m.type = 1;
    m.nonce = nonce++;
    m.accessList = {{f.contract, tc.keys}};
    GasPool gp(1'000'000);
    auto r = ApplyMessage(evm, m, gp);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(uint256::FromBigEndian(r->returnData), uint256(tc.probe)) << tc.keys.size();
    f.st->Finalise(true);
  }
}

// Typed transactions reach execution through ApplyTransaction: the signer of the block's rules
// accepts them, and the message keeps their fee caps and access list.
TEST(StateTransitionTest, TypedTransactionsApplyUnderTheRulesThatSignThem) {
  struct Case {
    const char* fork;
    Signer::Kind kind;
  } signers[] = {{"Byzantium", Signer::Kind::kEIP155}, {"Berlin", Signer::Kind::kBerlin},
                 {"London", Signer::Kind::kLondon}, {"Cancun", Signer::Kind::kCancun}};
  for (const auto& c : signers)
    EXPECT_EQ(MakeSigner(ChainConfigForTestFork(c.fork).value(), 1, 1).GetKind(), c.kind) << c.fork;
  // Cancun starts at a time: before it, the London rule signs.
  ChainConfig later = ChainConfigForTestFork("Cancun").value();
  later.cancunTime = 100;
  EXPECT_EQ(MakeSigner(later, 1, 99).GetKind(), Signer::Kind::kLondon);

  ChainConfig config = ChainConfigForTestFork("London").value();
  Fixture f;
  f.header.baseFee = uint256(10);
  TxData d;
  d.type = kDynamicFeeTxType;
  d.chainId = 1;
  d.gasPrice = 100;  // fee cap
  d.gasTipCap = 5;
  d.gas = 30000;
  d.to = f.contract;
  d.accessList = {{f.contract, {}}};
  const Transaction tx = f.sign(config, Transaction(d));
  auto msg = AsMessage(tx, MakeSigner(config, 1));
  ASSERT_TRUE(msg);
  EXPECT_EQ(msg->type, kDynamicFeeTxType);
  EXPECT_EQ(msg->FeeCap(), uint256(100));
  EXPECT_EQ(msg->TipCap(), uint256(5));
  EXPECT_EQ(msg->accessList, d.accessList);
  GasPool gp(1'000'000);
  uint64_t used = 0;
  auto r = ApplyTransaction(config, nullptr, std::nullopt, gp, *f.st, f.header, tx, used);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->type, kDynamicFeeTxType);
  const uint64_t gas = 21000 + 2400;  // the access-listed address
  EXPECT_EQ(r->gasUsed, gas);
  EXPECT_EQ(f.st->GetBalance(f.header.coinbase), uint256(gas * 5));
  EXPECT_EQ(f.st->GetBalance(f.sender), uint256(1'000'000'000 - gas * 15));
}

}  // namespace
}  // namespace eth
