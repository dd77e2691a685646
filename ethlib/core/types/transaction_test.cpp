/*
 * Checks transactions and signers against fixed byte strings, exact error messages and
 * hand-computed numbers. Most signing tests start from Transfer(), sign it with a repeated-byte
 * Key, then encode, decode or edit the result. Edits go through a TxData copy and a new
 * Transaction, since a built one offers no setters. Table-driven tests name the case or print its
 * input on failure, so a broken row can be found.
 */
#include "ethlib/core/types/transaction.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/secp256k1.h"

namespace eth {
namespace {

Bytes H(std::string_view hex) { return FromHexLoose(hex).value(); }
uint256 U(std::string_view s) { return uint256::FromString(s).value(); }

// Repeating one byte gives a fixed key, so signatures and addresses are the same on each run.
PrivateKey Key(uint8_t fill) {
  PrivateKey k;
  k.bytes.fill(fill);
  return k;
}

// Unsigned and legacy, so a test can sign the same fields under whichever signer it needs.
Transaction Transfer() {
  return NewTransaction(9, Address::FromHex("3535353535353535353535353535353535353535").value(),
                        U("1000000000000000000"), 21000, U("20000000000"), {});
}

// The worked example of EIP-155.
TEST(Transaction, Eip155ExampleSignsAndRecovers) {
  const Transaction tx = Transfer();
  const Signer signer = Signer::EIP155(1);
  EXPECT_EQ(signer.SigningHash(tx).Hex(),
            "daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
  const Transaction signedTx = SignTx(tx, signer, Key(0x46)).value();
  EXPECT_EQ(Hex(signedTx.Encode()),
            "f86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a7640000"
            "8025a028ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d8997f"
            "761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83");
  EXPECT_TRUE(signedTx.Protected());
  EXPECT_EQ(signedTx.ChainId(), uint256(1));
  EXPECT_EQ(signer.Sender(signedTx).value(), PrivateKeyToAddress(Key(0x46)).value());
  EXPECT_EQ(SignerForTransaction(signedTx), signer);

  // Equality compares the fields alone, not the caches, so the hash is compared separately.
  const Transaction decoded = Transaction::Decode(signedTx.Encode()).value();
  EXPECT_EQ(decoded, signedTx);
  EXPECT_EQ(decoded.Hash(), signedTx.Hash());
}

// A valid signed transaction split into its encoded fields, so cases can replace one field.
std::vector<Bytes> Fields(const Transaction& tx) {
  const Bytes enc = tx.Encode();
  const auto items = rlp::DecodeList(enc).value();
  std::vector<Bytes> out;
  // raw keeps each field's RLP header, so the pieces can be rejoined without encoding them again.
  for (const auto& it : items) out.push_back(ToBytes(it.raw));
  return out;
}

// Expects fields that are already RLP-encoded and puts a list header around them.
Bytes Join(std::vector<Bytes> fields) { return rlp::EncodeList(fields); }

TEST(Transaction, MalformedEncodingsAreRefusedWithTheirCause) {
  const Transaction good = SignTx(Transfer(), Signer::EIP155(1), Key(0x46)).value();
  // Replaces field i with bytes that are already encoded, and Join recomputes the list header. The
  // damage thus stays inside one field and the outer list remains well formed.
  auto with = [&](size_t i, Bytes field) {
    auto f = Fields(good);
    f[i] = std::move(field);
    return Join(f);
  };
  auto without = [&](size_t i) {
    auto f = Fields(good);
    f.erase(f.begin() + long(i));
    return Join(f);
  };
  auto extra = [&] {
    auto f = Fields(good);
    f.push_back(rlp::EncodeUint(uint64_t{0}));
    return Join(f);
  };
  // Dropping the last byte leaves the list header promising more than is there; the added byte
  // further down lies beyond the list's end.
  Bytes truncated = good.Encode();
  truncated.pop_back();
  Bytes trailing = good.Encode();
  trailing.push_back(0x00);

  struct Case {
    const char* name;
    Bytes input;
    std::string error;
  };
  // Each row breaks one thing, so the message must name that cause. 820009 is a two-byte string 00
  // 09, the number 9 with a leading zero. 89 announces nine bytes, here 2^64, one more than a
  // nonce can hold. 8125 wraps the single byte 25 in a needless length prefix, although a byte
  // below 0x80 must stand for itself.
  const Case cases[] = {
      {"empty", {}, "rlp: empty input"},
      {"string instead of list", rlp::EncodeBytes(H("0102")), "rlp: expected list for transaction"},
      {"eight fields", without(8), "rlp: transaction has 8 fields, want 9"},
      {"ten fields", extra(), "rlp: transaction has 10 fields, want 9"},
      {"nonce with leading zero", with(0, H("820009")),
       "rlp: non-canonical integer (leading zero bytes) for transaction.nonce"},
      {"nonce above 64 bits", with(0, H("89010000000000000000")), "rlp: uint overflow for transaction.nonce"},
      {"gas price above 256 bits", with(1, rlp::EncodeBytes(Bytes(33, 1))),
       "rlp: uint overflow for transaction.gasPrice"},
      {"gas as list", with(2, H("c0")), "rlp: expected string for transaction.gas"},
      {"recipient of 19 bytes", with(3, rlp::EncodeBytes(Bytes(19, 0x35))),
       "rlp: address must be 20 bytes for transaction.to"},
      {"recipient of 21 bytes", with(3, rlp::EncodeBytes(Bytes(21, 0x35))),
       "rlp: address must be 20 bytes for transaction.to"},
      {"value with leading zero", with(4, H("820001")),
       "rlp: non-canonical integer (leading zero bytes) for transaction.value"},
      {"data as list", with(5, H("c180")), "rlp: expected string for transaction.data"},
      {"r above 256 bits", with(7, rlp::EncodeBytes(Bytes(33, 1))), "rlp: uint overflow for transaction.r"},
      {"s with leading zero", with(8, H("820001")),
       "rlp: non-canonical integer (leading zero bytes) for transaction.s"},
      {"single byte written long", with(6, H("8125")),
       "rlp: non-canonical size information in transaction"},
      {"truncated", truncated, "rlp: value size exceeds available input length"},
      {"trailing byte", trailing, "rlp: input contains more than one value"},
  };
  for (const auto& c : cases) {
    auto tx = Transaction::Decode(c.input);
    ASSERT_FALSE(tx.has_value()) << c.name;
    EXPECT_EQ(tx.error().message, c.error) << c.name;
  }
}

TEST(Transaction, DecodeFirstLeavesTheRestUnread) {
  const Transaction good = SignTx(Transfer(), Signer::Frontier(), Key(0x46)).value();
  Bytes stream = good.Encode();
  Append(stream, H("ff0102"));  // not valid RLP: must not be looked at
  BytesView rest;
  // If decoding went past the first list, the ff that follows would make this fail.
  const Transaction tx = Transaction::DecodeFirst(stream, &rest).value();
  EXPECT_EQ(tx, good);
  EXPECT_EQ(Hex(rest), "ff0102");
}

// If (r, s) is a valid ECDSA signature then so is (r, n − s), and the recovery id flips with it.
// Callers therefore swap v as well; otherwise a different key would be recovered.
uint256 FlipS(const uint256& s) { return kSecp256k1N - s; }

// The signing rules side by side: what each accepts, and what it refuses with which error.
TEST(Signer, EachRuleAcceptsAndRefusesItsOwnSet) {
  const Address from = PrivateKeyToAddress(Key(0x11)).value();
  const Transaction unprotected = SignTx(Transfer(), Signer::Homestead(), Key(0x11)).value();
  const Transaction chain5 = SignTx(Transfer(), Signer::EIP155(5), Key(0x11)).value();
  // The new Transaction starts without a cached sender, so an edited case cannot reuse a result
  // recovered from the original fields.
  auto edit = [](const Transaction& tx, auto f) {
    TxData d = tx.Fields();
    f(d);
    return Transaction(d);
  };
  // The same signature with s mirrored into the upper half and the recovery id flipped: a valid
  // signature of the same key that only the Frontier rule admits.
  const Transaction highS = edit(unprotected, [](TxData& d) {
    d.s = FlipS(d.s);
    d.v = d.v == uint256(27) ? uint256(28) : uint256(27);
  });
  const Transaction chain5HighS = edit(chain5, [](TxData& d) {
    d.s = FlipS(d.s);
    // Chain 5 gives v = 35 + 2 × 5 = 45, or 46 for the other parity, so the flip swaps these two
    // and the chain id stays 5.
    d.v = d.v == uint256(45) ? uint256(46) : uint256(45);
  });

  const Signer frontier = Signer::Frontier(), homestead = Signer::Homestead();
  const Signer eip1 = Signer::EIP155(1), eip5 = Signer::EIP155(5);
  struct Case {
    const char* name;
    Transaction tx;
    Signer signer;
    std::string error;  // empty: recovers `from`
  };
  // Same transactions, different rules. Range limits are tried at both ends, r and s at 0 and at
  // n. v = 29 reads as chain id 0, yet a signer for chain 0 must still refuse it, as 29 is below
  // 35. uint256(27, 1, 0, 0) is 27 + 2^64: its low 64 bits look like an unprotected 27, so
  // comparing less than the full width would take it for one.
  const std::vector<Case> cases = {
      {"unprotected/frontier", unprotected, frontier, ""},
      {"unprotected/homestead", unprotected, homestead, ""},
      {"unprotected/eip155 falls back to homestead", unprotected, eip1, ""},
      {"high s/frontier", highS, frontier, ""},
      {"high s/homestead", highS, homestead, kErrInvalidSig},
      {"high s/eip155", highS, eip1, kErrInvalidSig},
      {"protected/own chain", chain5, eip5, ""},
      {"protected/other chain", chain5, eip1, kErrInvalidChainId},
      {"protected/frontier", chain5, frontier, kErrInvalidSig},
      {"protected high s/own chain", chain5HighS, eip5, kErrInvalidSig},
      {"r zero", edit(unprotected, [](TxData& d) { d.r = 0; }), frontier, kErrInvalidSig},
      {"s zero", edit(unprotected, [](TxData& d) { d.s = 0; }), frontier, kErrInvalidSig},
      {"r equal to n", edit(unprotected, [](TxData& d) { d.r = kSecp256k1N; }), frontier, kErrInvalidSig},
      {"s equal to n", edit(unprotected, [](TxData& d) { d.s = kSecp256k1N; }), frontier, kErrInvalidSig},
      {"v 26", edit(unprotected, [](TxData& d) { d.v = 26; }), frontier, kErrInvalidSig},
      {"v 29", edit(unprotected, [](TxData& d) { d.v = 29; }), frontier, kErrInvalidSig},
      {"v 29/eip155 chain 0", edit(unprotected, [](TxData& d) { d.v = 29; }), Signer::EIP155(0),
       kErrInvalidChainId},
      {"v 27 + 2^64", edit(unprotected, [](TxData& d) { d.v = uint256(27, 1, 0, 0); }), eip1,
       kErrInvalidChainId},
  };
  for (const auto& c : cases) {
    auto got = c.signer.Sender(c.tx);
    // ASSERT comes before the value or error is read, because reading the wrong side of a Result
    // is not valid.
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message;
      EXPECT_EQ(*got, from) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      EXPECT_EQ(got.error().message, c.error) << c.name;
    }
  }
}

TEST(Signer, LargeChainIdRoundTrips) {
  // v becomes 2^201 + 35 or + 36, far beyond 64 bits, so the chain id survives only if v is
  // handled at full width throughout.
  const uint256 chainId = uint256(1) << 200;
  const Transaction tx = SignTx(Transfer(), Signer::EIP155(chainId), Key(0x22)).value();
  EXPECT_EQ(tx.ChainId(), chainId);
  const Transaction decoded = Transaction::Decode(tx.Encode()).value();
  EXPECT_EQ(SignerForTransaction(decoded).Sender(decoded).value(), PrivateKeyToAddress(Key(0x22)).value());
  // A chain id whose v would wrap past 2^256 cannot be signed for.
  EXPECT_FALSE(SignTx(Transfer(), Signer::EIP155(uint256::Max() >> 1), Key(0x22)).has_value());
}

// The cached sender belongs to the rule that recovered it: a Frontier recovery of a high-s
// signature must not let the Homestead rule accept it afterwards, from any thread.
TEST(Signer, SenderCacheIsPerRuleAndSharedSafely) {
  TxData d = SignTx(Transfer(), Signer::Frontier(), Key(0x33)).value().Fields();
  d.s = FlipS(d.s);
  d.v = d.v == uint256(27) ? uint256(28) : uint256(27);
  const Transaction tx(d);
  const Address from = PrivateKeyToAddress(Key(0x33)).value();
  // This must run before the Homestead check: it leaves a Frontier sender on tx for the stricter
  // rule to ignore.
  ASSERT_EQ(Signer::Frontier().Sender(tx).value(), from);
  EXPECT_FALSE(Signer::Homestead().Sender(tx).has_value());

  std::vector<std::thread> threads;
  // int rather than bool: vector<bool> packs its elements into shared words, so threads writing
  // neighbouring elements would race.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        // Odd and even threads start on opposite rules, so both are likely to be at work on the
        // shared tx at once. Each thread makes 25 calls under each rule.
        const Signer s = (i + t) % 2 ? Signer::Frontier() : Signer::Homestead();
        auto got = s.Sender(tx);
        // Either branch adds 1 when the outcome is right: Frontier must recover from, Homestead
        // must refuse. A flawless thread reaches 50.
        ok[t] += s == Signer::Frontier() ? (got && *got == from) : !got.has_value();
      }
    });
  }
  // Joining first makes the counters safe to read and keeps tx alive while threads still use it.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(ok[t], 50) << "thread " << t;
  // Copies carry the cache with them.
  const Transaction copy = tx;
  EXPECT_EQ(Signer::Frontier().Sender(copy).value(), from);
}

TEST(Transaction, ProtectionAndChainIdFromV) {
  struct Case {
    uint256 v;
    bool isProtected;
    uint256 chainId;
  };
  // v of 0 or 1 counts as protected but is below 35, so its chain id is 0; this is also how an
  // unsigned legacy transaction reads. 35 and 36 are chain 0, 37 and 38 chain 1. The last row,
  // 2^64 + 27, must give (2^64 − 8) / 2 = 2^63 − 4.
  const Case cases[] = {
      {27, false, 0}, {28, false, 0}, {0, true, 0},  {1, true, 0},
      {35, true, 0},  {36, true, 0},  {37, true, 1}, {38, true, 1},
      {uint256(27, 1, 0, 0), true, (uint256(27, 1, 0, 0) - uint256(35)) >> 1},
  };
  for (const auto& c : cases) {
    TxData d;
    d.v = c.v;
    const Transaction tx(d);
    EXPECT_EQ(tx.Protected(), c.isProtected) << c.v.ToDecimal();
    EXPECT_EQ(tx.ChainId(), c.chainId) << c.v.ToDecimal();
  }
}

TEST(Transaction, CostIsExactBeyond256Bits) {
  struct Case {
    uint256 gas, price, value;
    std::string want;
  };
  // The second row is 21000 × 2 + 7. The last one has the largest gas, price and value, and its
  // sum still fits in 512 bits.
  const Case cases[] = {
      {21000, 0, 5, "5"},
      {21000, 2, 7, "42007"},
      // (2^256 − 1)^2 + 2^256 − 1 = 2^512 − 2^256
      {uint256::Max(), uint256::Max(), uint256::Max(),
       "13407807929942597099574024998205846127479365820592393377723561443721764030073431184712636981"
       "971479856705023170278632780869088242247907112362425735876444160"},
  };
  for (const auto& c : cases) {
    TxData d;
    d.gas = c.gas;
    d.gasPrice = c.price;
    d.value = c.value;
    EXPECT_EQ(ToDecimal(Transaction(d).Cost()), c.want);
  }
  // Probes the 256-bit edge with value 0: (2^256 − 1) × 2 does not fit, while × 1 is exactly the
  // largest number that does.
  TxData max;
  max.gas = uint256::Max();
  max.gasPrice = 2;
  EXPECT_FALSE(FitsUint256(Transaction(max).Cost()));
  max.gasPrice = 1;
  EXPECT_TRUE(FitsUint256(Transaction(max).Cost()));
  EXPECT_EQ(ToUint256(Transaction(max).Cost()), uint256::Max());
}

TEST(Transaction, IntrinsicGas) {
  struct Case {
    Bytes data;
    bool creation, homestead;
    uint64_t want;
  };
  // 000001 has two zero bytes and one non-zero byte: 4 + 4 + 68 = 76 on top of the base. A
  // thousand ff bytes add 1000 × 68 = 68000, and homestead makes no difference to a call.
  const Case cases[] = {
      {{}, false, true, 21000},
      {{}, true, true, 53000},
      {{}, true, false, 21000},  // Frontier charged creations like calls
      {H("000001"), false, true, 21000 + 4 + 4 + 68},
      {H("000001"), true, true, 53000 + 76},
      {Bytes(1000, 0xff), false, false, 21000 + 68000},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IntrinsicGas(c.data, c.creation, c.homestead).value(), c.want) << Hex(c.data);
  }
}

TEST(Transaction, StringIsOneLine) {
  const Transaction create = NewContractCreation(7, 1, 60000, 2, H("6000"));
  // The hash is taken from create itself, so this pins the layout and not the hash value. A legacy
  // transaction prints neither type nor chainId, and an unsigned one shows zero v, r and s.
  EXPECT_EQ(create.String(), "tx{hash=" + create.Hash().HexPrefixed() +
                                 " to=[contract creation] nonce=7 gasPrice=2 gas=60000 value=1"
                                 " data=0x6000 v=0x0 r=0x0 s=0x0}");
}

TEST(Transaction, ContractCreationHasNoRecipient) {
  const Transaction create = NewContractCreation(0, 0, 60000, 1, H("6000"));
  EXPECT_TRUE(create.IsContractCreation());
  const Bytes enc = create.Encode();
  // The absent recipient is written as an empty string and must come back absent, not as an
  // address of zero bytes.
  const Transaction back = Transaction::Decode(enc).value();
  EXPECT_TRUE(back.IsContractCreation());
  EXPECT_FALSE(Transfer().IsContractCreation());
}

}  // namespace
}  // namespace eth
