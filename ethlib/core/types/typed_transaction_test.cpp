// Typed transactions (EIP-2718 envelope, types 1 to 3): encodings, the two places a transaction
// is written (raw form and inside a block body), the fee accessors and their signing rules.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ethlib/common/hex.h"
#include "ethlib/core/types/block.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/core/types/tx_rules.h"
#include "ethlib/core/types/types_test_util.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/crypto/secp256k1.h"

namespace eth {
namespace {

Bytes H(std::string_view hex) { return FromHexLoose(hex).value(); }
std::string Rep(std::string_view unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

using test_util::ExpectOutcome;
PrivateKey Key(uint8_t fill) { return test_util::KeyOf(fill); }
Address A(uint8_t fill) { return test_util::AddressOf(fill); }

Hash Slot(uint8_t last) {
  Hash h;
  h[31] = last;
  return h;
}

// The unsigned sample that most tests start from. gasPrice holds the max fee per gas for types 2
// and 3, and the tip is encoded only for those types.
TxData Typed(uint8_t type, uint64_t chainId = 1) {
  TxData d;
  d.type = type;
  d.chainId = chainId;
  d.nonce = 7;
  d.gasTipCap = 2;
  d.gasPrice = 30;
  d.gas = 50000;
  d.to = A(0x11);
  d.value = 5;
  d.data = H("c0ffee");
  // One entry has two storage keys and the other has none, so an empty key list is encoded as
  // well.
  d.accessList = {{A(0x22), {Slot(1), Slot(2)}}, {A(0x33), {}}};
  if (type == kBlobTxType) {
    d.blobFeeCap = 9;
    Hash v = Slot(3);
    // The codec does not look at this byte, but CheckTransaction refuses a blob hash that starts
    // with any other version.
    v[0] = kBlobCommitmentVersionKZG;
    d.blobHashes = {v};
  }
  return d;
}

// Worked by hand from the field order of EIP-1559: every byte below is accounted for.
TEST(TypedTransaction, DynamicFeeEncodingByHand) {
  TxData d;
  d.type = kDynamicFeeTxType;
  d.chainId = 1;
  d.gasTipCap = 2;
  d.gasPrice = 3;
  d.gas = 21000;
  d.to = A(0x11);
  d.accessList = {{A(0x22), {Slot(1)}}};
  d.r = 1;
  d.s = 1;
  const Transaction tx(d);
  const std::string want = "02" "f85b" "01" "80" "02" "03" "825208" "94" + Rep("11", 20) +
                           "80" "80" "f838" "f7" "94" + Rep("22", 20) + "e1" "a0" + Rep("00", 31) +
                           "01" "80" "01" "01";
  EXPECT_EQ(Hex(tx.Encode()), want);
  EXPECT_EQ(tx.Hash(), Keccak256(tx.Encode()));
  // Inside a list the binary form travels as a byte string.
  Bytes inList;
  // The string header b85e announces 94 bytes: the type byte, the two-byte list header and the
  // 91-byte payload.
  tx.AppendRLP(inList);
  EXPECT_EQ(Hex(inList), "b85e" + want);
}

TEST(TypedTransaction, EveryTypeRoundTripsThroughBothForms) {
  for (uint8_t type : {kAccessListTxType, kDynamicFeeTxType, kBlobTxType}) {
    // The Cancun signer is used because the loop includes the blob type, which earlier rule sets
    // do not sign.
    const Transaction tx = SignTx(Transaction(Typed(type)), Signer::Cancun(1), Key(0x31)).value();
    SCOPED_TRACE(int(type));
    EXPECT_EQ(tx.Encode()[0], type);
    const Transaction raw = Transaction::Decode(tx.Encode()).value();
    EXPECT_EQ(raw, tx);
    EXPECT_EQ(raw.Hash(), tx.Hash());

    Bytes list;
    tx.AppendRLP(list);
    const Transaction fromItem = Transaction::FromItem(rlp::Decode(list).value()).value();
    EXPECT_EQ(fromItem, tx);

    // DecodeFirst must stop where the transaction ends and hand back the extra ff, whereas Decode
    // refuses trailing bytes.
    Bytes stream = tx.Encode();
    Append(stream, H("ff"));
    BytesView rest;
    EXPECT_EQ(Transaction::DecodeFirst(stream, &rest).value(), tx);
    EXPECT_EQ(Hex(rest), "ff");
  }
}

TEST(TypedTransaction, BlockBodyCarriesLegacyAsListsAndTypedAsStrings) {
  const Transaction legacy =
      SignTx(NewTransaction(0, A(0x44), 1, 21000, 10, {}), Signer::London(1), Key(0x31)).value();
  const Transaction typed = SignTx(Transaction(Typed(kDynamicFeeTxType)), Signer::London(1), Key(0x31)).value();
  Transactions txs = {std::make_shared<const Transaction>(legacy), std::make_shared<const Transaction>(typed)};
  const Block b = NewBlock(Header{}, txs, {}, {});
  const Block back = Block::Decode(b.Encode()).value();
  // An assertion rather than an expectation, since the next lines index both elements.
  ASSERT_EQ(back.Transactions().size(), 2u);
  EXPECT_EQ(*back.Transactions()[0], legacy);
  EXPECT_EQ(*back.Transactions()[1], typed);
  EXPECT_EQ(back.Hash(), b.Hash());

  const Bytes bodyEnc = b.Body().Encode();
  // The first item of a body is its transaction list. The typed entry must be a string whose
  // payload is exactly the binary form, with no second wrapping.
  const auto body = rlp::DecodeList(bodyEnc).value();
  const auto items = rlp::ListItems(body[0]).value();
  EXPECT_TRUE(items[0].isList);
  EXPECT_FALSE(items[1].isList);
  EXPECT_EQ(Hex(items[1].payload), Hex(typed.Encode()));
}

TEST(TypedTransaction, MalformedEnvelopesAreRefused) {
  const Transaction good = SignTx(Transaction(Typed(kDynamicFeeTxType)), Signer::London(1), Key(0x31)).value();
  const Bytes enc = good.Encode();
  // Splits the valid encoding into its fields, skipping the type byte. Each piece keeps its own
  // RLP header, so it can be put back unchanged.
  auto fields = [&] {
    std::vector<Bytes> out;
    const auto items = rlp::DecodeList(BytesView(enc).subspan(1)).value();
    for (const auto& it : items) out.push_back(ToBytes(it.raw));
    return out;
  };
  // Rebuilds the envelope with a fresh list header, so a changed field never leaves a wrong outer
  // length that would fail first.
  auto typed = [](uint8_t type, const std::vector<Bytes>& f) {
    Bytes out{type};
    Append(out, rlp::EncodeList(f));
    return out;
  };
  // Replaces one field of the valid type 2 list; v must already be RLP encoded. The positions used
  // below are 2 for the tip, 3 for the fee cap, 5 for the recipient, 8 for the access list and 9
  // for the y parity.
  auto with = [&](size_t i, Bytes v) {
    auto f = fields();
    f[i] = std::move(v);
    return typed(kDynamicFeeTxType, f);
  };
  auto shortened = fields();
  shortened.pop_back();
  // 0x80 is a complete RLP value by itself, so the input holds a second value after the list.
  Bytes trailing = enc;
  trailing.push_back(0x80);
  struct Case {
    const char* name;
    Bytes input;
    std::string error;
  };
  // Each input breaks one rule and is otherwise well formed, so the error names that rule. In the
  // 21-byte address case, 95 announces 21 bytes, d7 covers those 22 bytes plus the empty key list
  // c0, and d8 covers the whole entry. The 33-byte fee cap starts with a non-zero byte so that it
  // fails on size and not on a leading zero.
  const Case cases[] = {
      {"unknown type", typed(0x05, fields()), kErrTxTypeNotSupported},
      {"type byte only", H("02"), "rlp: empty input"},
      {"eleven fields for type 2", typed(kDynamicFeeTxType, shortened),
       "rlp: dynamic fee transaction has 11 fields, want 12"},
      {"twelve fields for type 1", typed(kAccessListTxType, fields()),
       "rlp: access list transaction has 12 fields, want 11"},
      {"y parity 2", with(9, H("02")), "invalid y parity (want 0 or 1)"},
      {"fee cap above 256 bits", with(3, rlp::EncodeBytes(Bytes(33, 1))),
       "rlp: uint overflow for dynamic fee transaction.maxFeePerGas"},
      {"tip with leading zero", with(2, H("820001")),
       "rlp: non-canonical integer (leading zero bytes) for dynamic fee transaction.maxPriorityFeePerGas"},
      {"recipient of 19 bytes", with(5, rlp::EncodeBytes(Bytes(19, 1))),
       "rlp: address must be 20 bytes for dynamic fee transaction.to"},
      {"access list address of 21 bytes", with(8, H("d8d795" + Rep("22", 21) + "c0")),
       "rlp: address must be 20 bytes for accessList.address"},
      {"storage key of 31 bytes", with(8, H("f7f694" + Rep("22", 20) + "e09f" + Rep("00", 31))),
       "rlp: hash must be 32 bytes for accessList.storageKey"},
      {"access list as string", with(8, H("80")), "rlp: expected list for accessList"},
      {"trailing byte", trailing, "rlp: input contains more than one value"},
  };
  for (const auto& c : cases) ExpectOutcome(Transaction::Decode(c.input), c.error, c.name);
}

TEST(TypedTransaction, BlobTransactionMustNameARecipient) {
  TxData d = Typed(kBlobTxType);
  d.to.reset();
  // No signature is needed, because decoding checks the range of the y parity but does not recover
  // a sender.
  auto tx = Transaction::Decode(Transaction(d).Encode());
  ASSERT_FALSE(tx.has_value());
  EXPECT_EQ(tx.error().message, "blob transaction must name a recipient");
}

TEST(TypedTransaction, FeeAccessorsByType) {
  const Transaction legacy = NewTransaction(0, A(1), 0, 21000, 100, {});
  TxData al = Typed(kAccessListTxType);
  al.gasPrice = 100;
  const Transaction accessList(al);
  TxData df = Typed(kDynamicFeeTxType);
  df.gasTipCap = 10;
  df.gasPrice = 100;
  const Transaction dynamic(df);

  struct Case {
    const char* name;
    // Held by reference, so the three transactions above must outlive the table.
    const Transaction& tx;
    std::optional<uint256> baseFee;
    std::string tip;  // "error" when the fee cap is under the base fee
    uint64_t price;
  };
  // The tip is the smaller of the tip cap and the fee cap less the base fee: with cap 100 and tip
  // cap 10, a base fee of 50 leaves 10 and one of 95 leaves 5. The price is base fee plus tip, 60
  // and 100 in those cases. With a base fee of 101 the tip is an error while the price stays at
  // the cap.
  const Case cases[] = {
      {"legacy, no base fee", legacy, std::nullopt, "100", 100},
      {"legacy, base fee 60", legacy, uint256(60), "40", 100},
      {"type 1, base fee 100", accessList, uint256(100), "0", 100},
      {"type 2, no base fee", dynamic, std::nullopt, "10", 100},
      {"type 2, room for the whole tip", dynamic, uint256(50), "10", 60},
      {"type 2, tip squeezed", dynamic, uint256(95), "5", 100},
      {"type 2, cap equals base fee", dynamic, uint256(100), "0", 100},
      {"type 2, cap under base fee", dynamic, uint256(101), "error", 100},
  };
  for (const auto& c : cases) {
    auto tip = c.tx.EffectiveGasTip(c.baseFee);
    EXPECT_EQ(tip ? tip->ToDecimal() : "error", c.tip) << c.name;
    EXPECT_EQ(c.tx.EffectiveGasPrice(c.baseFee), uint256(c.price)) << c.name;
  }
  EXPECT_EQ(dynamic.GasPrice(), uint256(100));
  EXPECT_EQ(dynamic.GasFeeCap(), uint256(100));
  EXPECT_EQ(dynamic.GasTipCap(), uint256(10));
  // The sample sets gasTipCap to 2, yet the accessor must report the gas price for a type without
  // a tip field.
  EXPECT_EQ(accessList.GasTipCap(), uint256(100));
  EXPECT_EQ(legacy.Type(), kLegacyTxType);
  EXPECT_EQ(dynamic.ChainId(), uint256(1));
  EXPECT_TRUE(dynamic.Protected());
  EXPECT_EQ(dynamic.AccessList().size(), 2u);
}

TEST(TypedTransaction, CostCountsFeeCapAndBlobGas) {
  TxData d = Typed(kBlobTxType);
  d.gas = 1000;
  d.gasPrice = 3;
  d.value = 7;
  d.blobFeeCap = 2;
  const Transaction tx(d);
  EXPECT_EQ(tx.BlobGas(), kBlobGasPerBlob);
  // Gas is charged at the fee cap, 1000 × 3, then the value 7 is added, then one blob's gas at 2
  // each, as the sample carries a single blob hash.
  EXPECT_EQ(tx.Cost(), uint512(1000 * 3 + 7 + 2 * kBlobGasPerBlob));
  EXPECT_EQ(tx.BlobGasFeeCap(), uint256(2));
  EXPECT_EQ(tx.BlobHashes().size(), 1u);
}

}  // namespace
}  // namespace eth
