// The signing rules of the typed era and the checks a transaction passes on its own: which rule
// accepts which type, chain ids, y parity, and the intrinsic gas of each rule set.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ethlib/common/hex.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/core/types/tx_rules.h"
#include "ethlib/core/types/types_test_util.h"
#include "ethlib/crypto/secp256k1.h"

namespace eth {
namespace {

using test_util::ExpectOutcome;
PrivateKey Key(uint8_t fill) { return test_util::KeyOf(fill); }
Address A(uint8_t fill) { return test_util::AddressOf(fill); }

// An unsigned transaction whose values fit together: tip 1 is within the cap of 2, which gasPrice
// holds for fee-market types, and 100000 gas exceeds the 21000 a plain call needs. Types 2 and 3
// pass CheckTransaction unedited, so a case can break one field at a time.
TxData Typed(uint8_t type, uint64_t chainId = 1) {
  TxData d;
  d.type = type;
  d.chainId = chainId;
  d.gasTipCap = 1;
  d.gasPrice = 2;
  d.gas = 100000;
  d.to = A(0x11);
  if (type == kBlobTxType) {
    Hash v;
    // The first byte of a blob hash is its version; the remaining bytes may be anything.
    v[0] = kBlobCommitmentVersionKZG;
    d.blobHashes = {v};
  }
  return d;
}

Transaction Signed(uint8_t type, uint64_t chainId = 1) {
  // The Cancun rule takes types 1 to 3, so one signer serves them all. The same chainId goes to
  // both sides because signing refuses a typed transaction that names another chain.
  return SignTx(Transaction(Typed(type, chainId)), Signer::Cancun(chainId), Key(0x11)).value();
}

TEST(Signer, TypedRulesAcceptTheirTypes) {
  const Address from = PrivateKeyToAddress(Key(0x11)).value();
  const Transaction legacy155 = SignTx(NewTransaction(0, A(1), 0, 21000, 1, {}), Signer::EIP155(1), Key(0x11)).value();
  const Transaction legacyPlain = SignTx(NewTransaction(0, A(1), 0, 21000, 1, {}), Signer::Homestead(), Key(0x11)).value();
  // Applies f to a copy of the fields and builds a new transaction, so the signed original stays
  // intact for the other cases.
  auto edit = [](const Transaction& tx, auto f) {
    TxData d = tx.Fields();
    f(d);
    return Transaction(d);
  };
  const Transaction t1 = Signed(kAccessListTxType), t2 = Signed(kDynamicFeeTxType), t3 = Signed(kBlobTxType);
  // Replacing s by n - s and flipping the parity gives a signature that recovers the same key.
  // Only the lower-half rule for s can refuse it, so this case fails if that check is lost.
  const Transaction t2HighS = edit(t2, [](TxData& d) {
    d.s = kSecp256k1N - d.s;
    d.v = d.v.IsZero() ? uint256(1) : uint256();
  });
  struct Case {
    const char* name;
    Transaction tx;
    Signer signer;
    std::string error;
  };
  // The type check comes before the chain check, and both before recovery. On chain 1 a protected
  // legacy transaction has v 37 or 38, so Cancun(5) refuses its chain, while v 27 or 28 names no
  // chain and falls back to the Homestead rule under Berlin.
  const std::vector<Case> cases = {
      {"legacy eip155/london", legacy155, Signer::London(1), ""},
      {"legacy eip155/cancun other chain", legacy155, Signer::Cancun(5), kErrInvalidChainId},
      {"legacy unprotected/berlin", legacyPlain, Signer::Berlin(1), ""},
      {"type 1/eip155", t1, Signer::EIP155(1), kErrTxTypeNotSupported},
      {"type 1/berlin", t1, Signer::Berlin(1), ""},
      {"type 2/berlin", t2, Signer::Berlin(1), kErrTxTypeNotSupported},
      {"type 2/london", t2, Signer::London(1), ""},
      {"type 2/london other chain", t2, Signer::London(5), kErrInvalidChainId},
      {"type 2 high s/london", t2HighS, Signer::London(1), kErrInvalidSig},
      {"type 2 r zero", edit(t2, [](TxData& d) { d.r = 0; }), Signer::London(1), kErrInvalidSig},
      {"type 3/london", t3, Signer::London(1), kErrTxTypeNotSupported},
      {"type 3/cancun", t3, Signer::Cancun(1), ""},
      {"type 3/frontier", t3, Signer::Frontier(), kErrTxTypeNotSupported},
  };
  for (const auto& c : cases) {
    auto got = c.signer.Sender(c.tx);
    ExpectOutcome(got, c.error, c.name);
    // Recovery can succeed with a wrong address, so success alone is not enough.
    if (got) EXPECT_EQ(*got, from) << c.name;
  }
}

// A legacy transaction signs the same way under every rule from EIP-155 on.
TEST(Signer, LegacySigningHashUnchangedFromEip155On) {
  const Transaction tx = NewTransaction(9, A(0x35), 1, 21000, 20, {});
  // From EIP-155 on the preimage is the six fields, then chainId, 0, 0; which later rule signs
  // must not alter it.
  const Hash want = Signer::EIP155(1).SigningHash(tx);
  for (const Signer& s : {Signer::Berlin(1), Signer::London(1), Signer::Cancun(1)}) {
    EXPECT_EQ(s.SigningHash(tx), want);
    // Comparing whole transactions works because signing the same digest with the same key repeats
    // the signature; v is 37 or 38 under each of these rules.
    EXPECT_EQ(SignTx(tx, s, Key(0x46)).value(), SignTx(tx, Signer::EIP155(1), Key(0x46)).value());
  }
}

TEST(Signer, TypedSignatureCarriesTheYParityAndCommitsToTheType) {
  const Transaction t2 = Signed(kDynamicFeeTxType);
  // A typed transaction stores the bare recovery id, not 27 + id or chainId * 2 + 35 + id.
  EXPECT_LE(t2.Fields().v, uint256(1));
  // The same fields under type 1 hash differently: the type byte is part of the preimage.
  TxData asType1 = t2.Fields();
  asType1.type = kAccessListTxType;
  EXPECT_NE(Signer::Cancun(1).SigningHash(Transaction(asType1)), Signer::Cancun(1).SigningHash(t2));
  // Signing a typed transaction needs a rule that takes its type and names its chain.
  EXPECT_EQ(SignTx(Transaction(Typed(kDynamicFeeTxType)), Signer::Berlin(1), Key(1)).error().message,
            kErrTxTypeNotSupported);
  // London takes type 2, so the refusal comes from the chain: the transaction names 5 and the
  // signer 1.
  EXPECT_EQ(SignTx(Transaction(Typed(kDynamicFeeTxType, 5)), Signer::London(1), Key(1)).error().message,
            kErrInvalidChainId);
  EXPECT_EQ(SignerForTransaction(t2).Sender(t2).value(), PrivateKeyToAddress(Key(0x11)).value());
}

TEST(Signer, ForRulesPicksTheLatestActiveRule) {
  struct Case {
    SignerRules rules;
    Signer want;
  };
  // ForRules tests the newest flag first, so the last flag set decides. Signer equality includes
  // the chain id, so the first two cases also show that the 7 passed in is dropped for Frontier
  // and Homestead, which keep 0.
  const Case cases[] = {
      {{}, Signer::Frontier()},
      {{.homestead = true}, Signer::Homestead()},
      {{.homestead = true, .eip155 = true}, Signer::EIP155(7)},
      {{.homestead = true, .eip155 = true, .berlin = true}, Signer::Berlin(7)},
      {{.homestead = true, .eip155 = true, .berlin = true, .london = true}, Signer::London(7)},
      {{.homestead = true, .eip155 = true, .berlin = true, .london = true, .cancun = true}, Signer::Cancun(7)},
  };
  for (const auto& c : cases) EXPECT_EQ(Signer::ForRules(c.rules, 7), c.want);
}

// Builds the cumulative flags of a fork from its place in the list. "Berlin" is at index 4, so
// homestead, eip155, istanbul and berlin are set and the later three stay off. EIP-155 comes on
// with "Byzantium", index 2.
TxRules Rules(const std::string& fork) {
  TxRules r;
  r.chainId = 1;
  const std::vector<std::string> order = {"Frontier", "Homestead", "Byzantium", "Istanbul",
                                          "Berlin",   "London",    "Shanghai",  "Cancun"};
  // The search has no end check, so fork must be one of the names above.
  size_t at = 0;
  while (order[at] != fork) ++at;
  r.homestead = at >= 1;
  r.eip155 = at >= 2;
  r.istanbul = at >= 3;
  r.berlin = at >= 4;
  r.london = at >= 5;
  r.shanghai = at >= 6;
  r.cancun = at >= 7;
  return r;
}

// A sender recovered once serves later decodes of the same bytes, but only under the same rule:
// another chain id or another rule still decides for itself, and other bytes are recovered.
TEST(Signer, RecoveredSenderServesLaterDecodesUnderTheSameRuleOnly) {
  TxData d;
  // The table of remembered senders lives as long as the process, so a transaction signed
  // elsewhere could already have an entry.
  d.nonce = 0x5e9de7;  // a transaction no other test signs
  d.gasPrice = 1;
  d.gas = 21000;
  d.to = A(0x22);
  const Bytes raw = SignTx(Transaction(d), Signer::EIP155(7), Key(0x33)).value().Encode();
  // Each decode gives an object without its own cached sender, so only the process-wide table can
  // link one call to the next.
  auto fresh = [&] { return Transaction::Decode(raw).value(); };
  // Must run before the EIP-155 recovery below, to record Homestead's answer while nothing is
  // remembered. On chain 7 v is 49 or 50, far above 27 + 1, so Homestead refuses it.
  const auto underHomestead = Signer::Homestead().Sender(fresh());
  ASSERT_EQ(Signer::EIP155(7).Sender(fresh()).value(), *PrivateKeyToAddress(Key(0x33)));
  // The second decode is answered from the table, which the call above filled.
  EXPECT_EQ(Signer::EIP155(7).Sender(fresh()).value(), *PrivateKeyToAddress(Key(0x33)));
  // The chain is compared before the table is consulted, so the entry made for chain 7 cannot
  // answer for chain 8.
  auto otherChain = Signer::EIP155(8).Sender(fresh());
  ASSERT_FALSE(otherChain);
  EXPECT_EQ(otherChain.error().message, kErrInvalidChainId);
  EXPECT_EQ(Signer::Homestead().Sender(fresh()).has_value(), underHomestead.has_value());
  // The same transaction with another s (its last byte) is another transaction: its own
  // recovery decides.
  Bytes changed = raw;
  // s is the last field of a legacy transaction, so flipping the lowest bit of the last byte
  // changes s and keeps the RLP well formed. The transaction hash covers s, so the lookup misses.
  changed[changed.size() - 1] ^= 1;
  auto other = Transaction::Decode(changed);
  ASSERT_TRUE(other);
  auto otherSender = Signer::EIP155(7).Sender(*other);
  // The altered signature may fail to recover or may yield some other address; either is fine as
  // long as it is not the signer's.
  EXPECT_FALSE(otherSender && *otherSender == *PrivateKeyToAddress(Key(0x33)));
}

// Rules that recover a transaction alike share one remembered recovery (London and Cancun for a
// typed one, every rule from EIP-155 on for a protected legacy one, every rule from Homestead on
// for an unprotected one); whatever was remembered, each rule still refuses what it refuses.
TEST(Signer, RulesThatRecoverAlikeShareTheRecoveryAndStillRefuseTheirOwnWay) {
  const Address from = PrivateKeyToAddress(Key(0x44)).value();
  auto once = [](TxData d, const Signer& s) { return SignTx(Transaction(std::move(d)), s, Key(0x44)).value().Encode(); };
  TxData typed = Typed(kDynamicFeeTxType, 3);
  typed.nonce = 0x5ca1ab1e;  // transactions no other test signs
  TxData legacy;
  legacy.nonce = 0x5ca1ab1f;
  legacy.gasPrice = 1;
  legacy.gas = 21000;
  legacy.to = A(0x22);
  const Bytes typedRaw = once(typed, Signer::Cancun(3));
  const Bytes protectedRaw = once(legacy, Signer::EIP155(3));
  // An unprotected transaction with s in the upper half: only the Frontier rule takes it.
  Transaction plain = SignTx(Transaction(legacy), Signer::Frontier(), Key(0x44)).value();
  TxData high = plain.Fields();
  // Negating s needs the other recovery id, so v swaps 27 and 28 below; without the swap a
  // different address would come out.
  high.s = kSecp256k1N - high.s;
  high.v = high.v == uint256(27) ? uint256(28) : uint256(27);
  const Bytes highSRaw = Transaction(high).Encode();
  struct Case {
    const char* name;
    const Bytes* raw;
    Signer signer;
    std::string error;
  };
  // In order: each case decodes the bytes afresh, after the cases before it remembered theirs.
  const std::vector<Case> cases = {
      {"typed/london", &typedRaw, Signer::London(3), ""},
      {"typed/cancun", &typedRaw, Signer::Cancun(3), ""},
      {"typed/berlin", &typedRaw, Signer::Berlin(3), kErrTxTypeNotSupported},
      {"typed/london other chain", &typedRaw, Signer::London(4), kErrInvalidChainId},
      {"protected/eip155", &protectedRaw, Signer::EIP155(3), ""},
      {"protected/cancun", &protectedRaw, Signer::Cancun(3), ""},
      {"protected/london other chain", &protectedRaw, Signer::London(4), kErrInvalidChainId},
      {"high s/frontier", &highSRaw, Signer::Frontier(), ""},
      {"high s/homestead", &highSRaw, Signer::Homestead(), kErrInvalidSig},
      {"high s/london", &highSRaw, Signer::London(3), kErrInvalidSig},
      {"high s/frontier again", &highSRaw, Signer::Frontier(), ""},
  };
  // London(3) stores the typed sender under Cancun(3), where the next case finds it; Berlin is
  // refused before any lookup. For the high-s bytes the entry belongs to Frontier, so Homestead
  // and London, which both decide by the Homestead rule, miss it and fail on their own. Failures
  // are not stored, so Frontier's entry is still there for the last case.
  for (const auto& c : cases) {
    auto got = c.signer.Sender(Transaction::Decode(*c.raw).value());
    ExpectOutcome(got, c.error, c.name);
    if (got) EXPECT_EQ(*got, from) << c.name;
  }
}

TEST(IntrinsicGas, ByRuleSet) {
  const Bytes data = {0, 1, 0, 2};  // two zero, two non-zero bytes
  // An address costs 2400 even without storage keys, and each key 1900 more: 2 * 2400 + 2 * 1900 =
  // 8600.
  const AccessList al = {{A(1), {Hash(), Hash()}}, {A(2), {}}};
  // Init code is charged per 32-byte word, rounded up, so 33 bytes make two words. Parentheses
  // matter: braces would give the two bytes 33 and 1.
  const Bytes initCode(33, 1);  // two words
  struct Case {
    const char* name;
    Bytes data;
    AccessList al;
    bool creation;
    const char* fork;
    uint64_t want;
  };
  // Expected values are spelled out by part: a zero byte costs 4, a non-zero one 68, or 16 from
  // Istanbul on, so the Frontier call is 21000 + 8 + 136 = 21144. Creation costs 53000 only from
  // Homestead on, and the charge of 2 per init code word needs both Shanghai and a creation.
  const Case cases[] = {
      {"frontier call", data, {}, false, "Frontier", 21000 + 2 * 4 + 2 * 68},
      {"frontier creation", data, {}, true, "Frontier", 21000 + 2 * 4 + 2 * 68},
      {"homestead creation", data, {}, true, "Homestead", 53000 + 2 * 4 + 2 * 68},
      {"istanbul calldata", data, {}, false, "Istanbul", 21000 + 2 * 4 + 2 * 16},
      {"berlin access list", {}, al, false, "Berlin", 21000 + 2 * 2400 + 2 * 1900},
      {"london creation, no init code charge", initCode, {}, true, "London", 53000 + 33 * 16},
      {"shanghai creation, two words", initCode, {}, true, "Shanghai", 53000 + 33 * 16 + 2 * 2},
      {"shanghai call, no init code charge", initCode, {}, false, "Shanghai", 21000 + 33 * 16},
  };
  for (const auto& c : cases) EXPECT_EQ(IntrinsicGas(c.data, c.al, c.creation, Rules(c.fork)).value(), c.want) << c.name;
  // The old three-argument form is the Homestead/Frontier special case.
  EXPECT_EQ(IntrinsicGas(data, true, true).value(), 53000u + 2 * 4 + 2 * 68);
}

TEST(CheckTransaction, RefusesWhatNoStateCouldAdmit) {
  // The edited transactions are never signed, so the check must decide from the fields and the
  // rule set alone.
  auto edit = [](uint8_t type, auto f) {
    TxData d = Typed(type);
    f(d);
    return Transaction(d);
  };
  const auto nothing = [](TxData&) {};
  struct Case {
    const char* name;
    Transaction tx;
    const char* fork;
    std::string error;
  };
  // Limits are probed from just outside where possible: a tip of 3 over the cap of 2, or 20999 gas
  // where a call without data needs 21000. In the overflow case gas stays at 100000 and the cap
  // alone pushes the product past 2^256.
  const std::vector<Case> cases = {
      {"type 2 in London", edit(kDynamicFeeTxType, nothing), "London", ""},
      {"type 2 in Berlin", edit(kDynamicFeeTxType, nothing), "Berlin", kErrTxTypeNotSupported},
      {"type 1 in Istanbul", edit(kAccessListTxType, nothing), "Istanbul", kErrTxTypeNotSupported},
      {"type 3 in Shanghai", edit(kBlobTxType, nothing), "Shanghai", kErrTxTypeNotSupported},
      {"type 3 in Cancun", edit(kBlobTxType, nothing), "Cancun", ""},
      {"tip above cap", edit(kDynamicFeeTxType, [](TxData& d) { d.gasTipCap = 3; }), "London", kErrTipAboveFeeCap},
      {"gas × cap past 2^256", edit(kDynamicFeeTxType, [](TxData& d) { d.gasPrice = uint256::Max(); }),
       "London", kErrFeeCapOverflow},
      {"nonce 2^64 − 1", edit(kDynamicFeeTxType, [](TxData& d) { d.nonce = ~uint64_t(0); }), "London",
       kErrNonceMax},
      {"gas past 64 bits", edit(kDynamicFeeTxType, [](TxData& d) { d.gas = uint256(0, 1, 0, 0); }), "London",
       kErrGasLimitTooHigh},
      {"gas below intrinsic", edit(kDynamicFeeTxType, [](TxData& d) { d.gas = 20999; }), "London",
       kErrTxIntrinsicGas},
      {"init code at the limit", edit(kDynamicFeeTxType, [](TxData& d) {
         // Without a recipient the transaction creates a contract and its data counts as init
         // code, which is what the size limit applies to.
         d.to.reset();
         d.data.assign(kMaxInitCodeSize, 0);
         // Enough gas that only size can matter: 49152 zero bytes, the EIP-3860 limit, need 53000
         // + 196608 + 3072 = 252680.
         d.gas = 1'000'000;
       }), "Shanghai", ""},
      {"init code past the limit", edit(kDynamicFeeTxType, [](TxData& d) {
         d.to.reset();
         d.data.assign(kMaxInitCodeSize + 1, 0);
         d.gas = 1'000'000;
       }), "Shanghai", kErrMaxInitCodeSize},
      {"init code past the limit before Shanghai", edit(kDynamicFeeTxType, [](TxData& d) {
         d.to.reset();
         // The same oversized creation that Shanghai refuses passes here, because the limit begins
         // with Shanghai.
         d.data.assign(kMaxInitCodeSize + 1, 0);
         d.gas = 1'000'000;
       }), "London", ""},
      {"blob without blobs", edit(kBlobTxType, [](TxData& d) { d.blobHashes.clear(); }), "Cancun", kErrNoBlobs},
      {"blob hash version 2", edit(kBlobTxType, [](TxData& d) { d.blobHashes[0][0] = 2; }), "Cancun",
       kErrBlobHashVersion},
  };
  for (const auto& c : cases) ExpectOutcome(CheckTransaction(c.tx, Rules(c.fork)), c.error, c.name);
}

}  // namespace
}  // namespace eth
