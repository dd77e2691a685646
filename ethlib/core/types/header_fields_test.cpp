// The header fields of the later rule sets are optional trailing RLP fields: absent ones leave
// the encoding (and so the hash) of older headers unchanged; and the Shanghai body.

#include <gtest/gtest.h>

#include <string>

#include "ethlib/common/hex.h"
#include "ethlib/core/types/block.h"
#include "ethlib/core/types/header.h"
#include "ethlib/core/types/types_test_util.h"
#include "ethlib/core/types/withdrawal.h"

namespace eth {
namespace {

Hash Filled(uint8_t b) {
  Hash h;
  h.bytes.fill(b);
  return h;
}

// Counts the items of the encoded list itself, so it sees what was written rather than which
// optionals are set.
size_t FieldCount(const Header& h) { return rlp::DecodeList(h.Encode()).value().size(); }

// Builds each header from the one before, so the expected counts grow from 15 by one base fee, one
// withdrawals root and three Cancun fields.
TEST(Header, TrailingFieldsAppearUpToTheLastOnePresent) {
  Header base;
  base.number = 5;
  base.gasLimit = 30'000'000;
  EXPECT_EQ(FieldCount(base), 15u);

  Header london = base;
  london.baseFee = uint256(1'000'000'000);
  Header shanghai = london;
  shanghai.withdrawalsRoot = kEmptyRootHash;
  Header cancun = shanghai;
  cancun.blobGasUsed = 131072;
  // Zero here still counts as present, because the encoder looks at whether the optional is set,
  // not at its value.
  cancun.excessBlobGas = 0;
  cancun.parentBeaconRoot = Filled(0xbe);

  struct Case {
    const char* name;
    const Header& h;
    size_t fields;
  };
  const Case cases[] = {{"london", london, 16}, {"shanghai", shanghai, 17}, {"cancun", cancun, 20}};
  for (const auto& c : cases) {
    EXPECT_EQ(FieldCount(c.h), c.fields) << c.name;
    EXPECT_EQ(Header::Decode(c.h.Encode()).value(), c.h) << c.name;
    EXPECT_NE(c.h.Hash(), base.Hash()) << c.name;
  }
  // The new field sits after the nonce: the legacy prefix is byte for byte the same.
  const Bytes legacyEnc = base.Encode(), londonEnc = london.Encode();
  const auto legacyItems = rlp::DecodeList(legacyEnc).value();
  const auto londonItems = rlp::DecodeList(londonEnc).value();
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(Hex(legacyItems[i].raw), Hex(londonItems[i].raw)) << i;
  // 1,000,000,000 is 0x3b9aca00, four bytes, so its RLP string starts with 0x80 + 4 = 0x84.
  EXPECT_EQ(Hex(londonItems[15].raw), "843b9aca00");
}

TEST(Header, AnAbsentEarlierFieldIsWrittenAsZero) {
  Header h;
  h.parentBeaconRoot = Filled(0x01);
  EXPECT_EQ(FieldCount(h), 20u);
  const Header back = Header::Decode(h.Encode()).value();
  // An optional equals a plain value only if it is set, so these checks also show that the gaps
  // come back as present zeros; back therefore differs from h.
  EXPECT_EQ(back.baseFee, uint256());
  EXPECT_EQ(back.withdrawalsRoot, Hash());
  EXPECT_EQ(back.blobGasUsed, 0u);
  EXPECT_EQ(back.excessBlobGas, 0u);
  EXPECT_EQ(back.parentBeaconRoot, Filled(0x01));
}

TEST(Header, MalformedTrailingFieldsAreRefused) {
  Header h;
  h.parentBeaconRoot = Filled(0x01);
  const Bytes enc = h.Encode();
  auto items = rlp::DecodeList(enc).value();
  // Rebuilds the list with field i replaced, or appended when i equals the field count; field has
  // to be RLP-encoded already, since the others are copied raw.
  auto with = [&](size_t i, Bytes field) {
    std::vector<Bytes> f;
    for (const auto& it : items) f.push_back(ToBytes(it.raw));
    if (i == f.size()) f.push_back(std::move(field));
    else f[i] = std::move(field);
    return rlp::EncodeList(f);
  };
  struct Case {
    const char* name;
    Bytes input;
    std::string error;
  };
  // Apart from the first case the list keeps its 20 fields, so the error comes from the changed
  // one: 820001 is the two-byte string 00 01, and nine bytes exceed the eight of a uint64.
  const Case cases[] = {
      {"21 fields", with(20, rlp::EncodeUint(uint64_t{1})), "rlp: header has 21 fields, want at most 20"},
      {"base fee with leading zero", with(15, FromHexLoose("820001").value()),
       "rlp: non-canonical integer (leading zero bytes) for header.baseFee"},
      {"withdrawals root of 31 bytes", with(16, rlp::EncodeBytes(Bytes(31, 1))),
       "rlp: hash must be 32 bytes for header.withdrawalsRoot"},
      {"blob gas above 64 bits", with(17, rlp::EncodeBytes(Bytes(9, 1))), "rlp: uint overflow for header.blobGasUsed"},
  };
  for (const auto& c : cases) test_util::ExpectOutcome(Header::Decode(c.input), c.error, c.name);
}

TEST(Withdrawal, EncodingByHandAndRoot) {
  const Withdrawal w{1, 2, test_util::AddressOf(0xaa), 3};
  Bytes enc;
  w.AppendRLP(enc);
  // The payload is 1 + 1 + 21 + 1 = 24 bytes, or 0x18, giving the list prefix 0xc0 + 0x18 = 0xd8;
  // 0x94 is 0x80 + 20 for the address.
  EXPECT_EQ(Hex(enc), "d8" "01" "02" "94" + std::string(40, 'a') + "03");
  EXPECT_EQ(Withdrawal::FromItem(rlp::Decode(enc).value()).value(), w);
  EXPECT_EQ(DeriveWithdrawalsRoot({}), kEmptyRootHash);
  EXPECT_NE(DeriveWithdrawalsRoot({w}), kEmptyRootHash);
}

TEST(Block, ShanghaiBodyCarriesWithdrawals) {
  Header h;
  h.baseFee = uint256(7);
  // An empty withdrawals list is not the same as none: it adds a fourth item to the block and sets
  // the header's root to that of an empty list.
  const Block withEmpty = NewBlock(h, {}, {}, {}, Withdrawals{});
  EXPECT_EQ(withEmpty.Header().withdrawalsRoot, kEmptyRootHash);
  ASSERT_TRUE(withEmpty.Withdrawals().has_value());
  EXPECT_EQ(rlp::DecodeList(withEmpty.Encode()).value().size(), 4u);
  const Block back = Block::Decode(withEmpty.Encode()).value();
  EXPECT_EQ(back.Hash(), withEmpty.Hash());
  ASSERT_TRUE(back.Withdrawals().has_value());
  EXPECT_TRUE(back.Withdrawals()->empty());

  const Withdrawals ws = {{0, 9, Address(), 1'000'000'000}};
  const Block withOne = NewBlock(h, {}, {}, {}, ws);
  // Passing the body through its encoding and back shows that the withdrawals survive and that
  // WithBody leaves the block hash as it was.
  const Body body = Body::Decode(withOne.Body().Encode()).value();
  EXPECT_EQ(body.withdrawals, ws);
  EXPECT_EQ(withOne.WithBody(body).Hash(), withOne.Hash());

  // Before Shanghai the body stays two lists and the header has no withdrawals root.
  const Block old = NewBlock(Header{}, {}, {}, {});
  EXPECT_FALSE(old.Withdrawals().has_value());
  EXPECT_FALSE(old.Header().withdrawalsRoot.has_value());
  EXPECT_EQ(rlp::DecodeList(old.Body().Encode()).value().size(), 2u);
  EXPECT_FALSE(Body::Decode(old.Body().Encode()).value().withdrawals.has_value());
}

}  // namespace
}  // namespace eth
