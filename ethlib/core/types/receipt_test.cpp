/*
 * Pins log blooms, receipt encodings and contract addresses to known values, and checks that
 * encoded receipts decode back to equal ones. Log1Correct supplies the log that the bloom,
 * receipts root, round-trip and typed tests share, so changing it shifts a pinned header bloom and
 * a pinned root. Encoders are compared with roots or exact bytes, decoders with the receipt that
 * went in or with the full error text. The tests share no mutable state and can run in any order.
 */
#include "ethlib/core/types/receipt.h"

#include <gtest/gtest.h>

#include <string>

#include "ethlib/common/hex.h"
#include "ethlib/core/types/block.h"
#include "ethlib/core/types/contract_address.h"

namespace eth {
namespace {

// value() throws on malformed hex, so a typo in a vector stops the test there instead of passing a
// wrong input on.
Bytes H(std::string_view hex) { return FromHexLoose(hex).value(); }
Address A(std::string_view hex) { return Address::FromHex(hex).value(); }
Hash Hh(std::string_view hex) { return Hash::FromHex(hex).value(); }

// The one log of the main-net test block log1_correct (Byzantium): LOG1 by 0x095e…2d87 with
// topic 0 and 32 bytes of 0xff.
Log Log1Correct() {
  // Just the address, topics and data are set. The log's derived fields must keep their defaults,
  // because the consensus form does not carry them and the round trip compares whole receipts.
  Log l;
  l.address = A("095e7baea6a6c7c4c2dfeb977efac326af552d87");
  l.topics = {Hash()};
  l.data = Bytes(32, 0xff);
  return l;
}

TEST(Bloom, KnownBitsOfTheEmptyString) {
  // Keccak256("") starts c5d2 4601 86f7: bits 0x5d2, 0x601 and 0x6f7.
  Bloom b;
  b.Add({});
  Bloom want;
  // Bits count from the end of the 256-byte array: 0x5d2 is 1490, so byte 255 - 186 = 69 and bit
  // 1490 % 8 = 2. Likewise 0x601 lands in byte 63, bit 1, and 0x6f7 in byte 33, bit 7.
  want[255 - 0x5d2 / 8] |= 1 << (0x5d2 % 8);
  want[255 - 0x601 / 8] |= 1 << (0x601 % 8);
  want[255 - 0x6f7 / 8] |= 1 << (0x6f7 % 8);
  EXPECT_EQ(b, want);
  EXPECT_TRUE(b.Test({}));
  // A bloom can answer true for something never added, so this holds only because at least one bit
  // of this input is not among the three set.
  EXPECT_FALSE(b.Test(H("00")));
}

TEST(Bloom, LogsBloomMatchesAMainNetHeader) {
  const Bloom want = Bloom::FromView(H(
      "00000000000000001000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
      "00000000000000000200000000000000000008000000000000000000000000000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000004000000000000000000000000000000"
      "00000000000000000000000000000000000000000000000000000000000000000000000000002000000000004000"
      "0000000000000000000000000000000000000000000000000000"));
  // The header has six bits set, three for the address and three for the topic; the log's data
  // adds none.
  const Bloom got = LogsBloom({Log1Correct()});
  EXPECT_EQ(got.Hex(), want.Hex());
  EXPECT_TRUE(got.Test(A("095e7baea6a6c7c4c2dfeb977efac326af552d87")));
  EXPECT_TRUE(got.Test(Hash()));
  // A default bloom is all zero, so merging into it must give back exactly the other operand.
  Bloom merged;
  merged |= got;
  EXPECT_EQ(merged, got);
}

// Receipts roots of two main-net-rules test blocks (Byzantium, status receipts).
TEST(Receipt, ReceiptsRootsMatchTestBlocks) {
  Receipt transfer = NewReceipt({}, false, 21000);
  EXPECT_EQ(DeriveReceiptsRoot({transfer}).Hex(),
            "056b23fbba480696b65fe5a59b8f2148a1299103c4f57df839233af2cf4ca2d2");

  Receipt logged = NewReceipt({}, false, 22027);
  logged.logs = {Log1Correct()};
  // The bloom is a separate field that enters the root, so it has to be computed after the logs
  // are assigned.
  logged.bloom = LogsBloom(logged.logs);
  EXPECT_EQ(DeriveReceiptsRoot({logged}).Hex(),
            "21f4ebc5b0fb1ad80a00f78d04e67d1b30af68cecb3a8a2bf55247f11df1e3ed");
  EXPECT_EQ(DeriveReceiptsRoot({}), kEmptyRootHash);
}

TEST(Receipt, ConsensusAndStorageFormsRoundTrip) {
  Receipt failed = NewReceipt({}, true, 30000);
  Receipt rooted = NewReceipt(Hh("ecc60e00b3fe5ce9f6e1a10e5469764daf51f1fe93c22ec3f9a7583a80357217"),
                              false, 42);
  // Decoding the root form leaves status at its default, failed, and operator== compares status,
  // so the original must hold the same value.
  rooted.status = kReceiptStatusFailed;  // the root form does not carry a status
  Receipt full = NewReceipt({}, false, 22027);
  full.logs = {Log1Correct(), Log1Correct()};
  // The second log gets a second topic, so topic lists of different lengths are covered.
  full.logs[1].topics.push_back(Hh("ff" + std::string(62, '0')));
  full.bloom = LogsBloom(full.logs);

  // The derived fields are still at their defaults here. Were they filled in first, the decoded
  // receipt would differ, since the consensus form drops them.
  for (const Receipt& r : {failed, rooted, full}) {
    EXPECT_EQ(DecodeReceipt(EncodeReceipt(r)).value(), r);
  }

  // Storage keeps the derived fields as well, including those of the logs.
  full.txHash = Hh("53d5b71a8fbb9590de82d69dfa4ac31923b0c8afce0d30d0d8d1e931f25030dc");
  full.contractAddress = A("8888f1f195afa192cfee860698584c030f4c9db1");
  full.gasUsed = 22027;
  for (size_t i = 0; i < full.logs.size(); ++i) {
    full.logs[i].blockNumber = 7;
    full.logs[i].txHash = full.txHash;
    full.logs[i].txIndex = 3;
    full.logs[i].blockHash = Hh("665935edd75325a9792b7005a0dc16ebd328597372854721ffd44499f4fd5e85");
    full.logs[i].index = 10 + i;
  }
  EXPECT_EQ(DecodeReceiptForStorage(EncodeReceiptForStorage(full)).value(), full);
  const Receipts list = {full, failed};
  EXPECT_EQ(DecodeReceiptsForStorage(EncodeReceiptsForStorage(list)).value(), list);
  // The failed receipt has a zero bloom, so the union equals the bloom of the other one.
  EXPECT_EQ(CreateBloom(list), full.bloom);

  // A block's stored receipts are the list of the stored forms, whatever length the list header
  // takes: from one byte (no receipts) to five (tens of megabytes).
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(300), size_t(60000)}) {
    Receipts many(n, failed);
    Bytes items;
    for (const auto& r : many) Append(items, EncodeReceiptForStorage(r));
    const Bytes encoded = EncodeReceiptsForStorage(many);
    EXPECT_EQ(encoded, rlp::WrapList(items)) << n;
    EXPECT_EQ(DecodeReceiptsForStorage(encoded).value().size(), n);
  }
}

TEST(Receipt, MalformedReceiptsAreRefused) {
  const Bytes bloom = rlp::EncodeBytes(Bytes(256, 0));
  // The arguments are fields already in RLP: a single byte below 0x80, such as 0x02, encodes
  // itself, and 0xc0 is the empty list.
  auto receipt = [&](Bytes status, Bytes bloomField, Bytes logs) {
    return rlp::EncodeList(std::vector<Bytes>{status, rlp::EncodeUint(uint64_t{1}), bloomField, logs});
  };
  struct Case {
    const char* name;
    Bytes input;
    std::string error;
  };
  // Each input spoils one thing and keeps the rest well formed, so the error must name that spot.
  // In c4c28001c0 the outer list holds c28001, a log of two fields, and c0; 820101 is a topic of
  // two bytes.
  const Case cases[] = {
      {"status 2", receipt(H("02"), bloom, H("c0")), "invalid receipt status (want a 32-byte root, 0x or 0x01)"},
      {"31-byte root", receipt(rlp::EncodeBytes(Bytes(31, 1)), bloom, H("c0")),
       "invalid receipt status (want a 32-byte root, 0x or 0x01)"},
      {"short bloom", receipt(H("01"), rlp::EncodeBytes(Bytes(255, 0)), H("c0")),
       "rlp: bloom must be 256 bytes for receipt.bloom"},
      {"log with two fields", receipt(H("01"), bloom, H("c4c28001c0")), "rlp: log has 2 fields, want 3"},
      {"short topic", receipt(H("01"), bloom, rlp::WrapList(rlp::EncodeList(std::vector<Bytes>{
                                                   rlp::EncodeBytes(Bytes(20, 1)),
                                                   rlp::EncodeList(std::vector<Bytes>{H("820101")}),
                                                   H("80")}))),
       "rlp: hash must be 32 bytes for log.topics"},
      {"three fields", rlp::EncodeList(std::vector<Bytes>{H("01"), H("01"), bloom}),
       "rlp: receipt has 3 fields, want 4"},
  };
  for (const auto& c : cases) {
    auto r = DecodeReceipt(c.input);
    // error() may be called only on a failed result, so a case that decodes must end the test
    // here.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message, c.error) << c.name;
  }
}

// A typed receipt is its type byte before the legacy list, in the trie and on the wire; in a
// list it travels as a byte string; storage adds the type as an eighth field.
TEST(Receipt, TypedReceiptsKeepTheirType) {
  Receipt r = NewReceipt({}, false, 21000);
  r.logs = {Log1Correct()};
  r.bloom = LogsBloom(r.logs);
  // Taken while the type is still 0, so these are the plain list bytes that each typed form must
  // repeat after its first byte.
  const Bytes legacy = EncodeReceipt(r);
  for (uint8_t type : {uint8_t{1}, uint8_t{2}, uint8_t{3}}) {
    r.type = type;
    const Bytes enc = EncodeReceipt(r);
    EXPECT_EQ(enc[0], type);
    EXPECT_EQ(Hex(BytesView(enc).subspan(1)), Hex(legacy));
    EXPECT_EQ(DecodeReceipt(enc).value(), r);
    const Bytes inList = rlp::EncodeBytes(enc);
    EXPECT_EQ(DecodeReceiptItem(rlp::Decode(inList).value()).value(), r);
    EXPECT_EQ(DecodeReceiptForStorage(EncodeReceiptForStorage(r)).value(), r);
    EXPECT_EQ(rlp::DecodeList(EncodeReceiptForStorage(r)).value().size(), 8u);
  }
  r.type = 0;
  EXPECT_EQ(rlp::DecodeList(EncodeReceiptForStorage(r)).value().size(), 7u);
  // The trie commits to the binary form, so the root tells the types apart.
  Receipt typed = r;
  typed.type = 2;
  EXPECT_NE(DeriveReceiptsRoot({r}), DeriveReceiptsRoot({typed}));

  Bytes zeroType = legacy;
  // A legacy receipt starts directly with its list header, 0xc0 or above, so a leading 0x00 is
  // refused as a type and not skipped.
  zeroType.insert(zeroType.begin(), 0x00);
  EXPECT_EQ(DecodeReceipt(zeroType).error().message, "invalid receipt type 0");
}

TEST(ContractAddress, CreateVectors) {
  // The address is the last 20 bytes of the Keccak hash of RLP [sender, nonce]. Nonce 0 encodes as
  // 0x80 and 1 to 3 as themselves, so both integer forms are covered.
  const Address sender = A("6ac7ea33f8831ea9dcc53393aaa88b25a785dbf0");
  EXPECT_EQ(CreateAddress(sender, 0).Hex(), "cd234a471b72ba2f1ccf0a70fcaba648a5eecd8d");
  EXPECT_EQ(CreateAddress(sender, 1).Hex(), "343c43a37d37dff08ae8c4a11544c718abb4fcf8");
  EXPECT_EQ(CreateAddress(sender, 2).Hex(), "f778b86fa74e846c4f0a1fbd1335fe81c00a0c91");
  EXPECT_EQ(CreateAddress(sender, 3).Hex(), "fffd933a0bc612844eaf0c6fe3e5b8e9b6c1d19c");
}

// The examples of EIP-1014.
TEST(ContractAddress, Create2Vectors) {
  struct Case {
    std::string sender, salt, init, want;
  };
  const std::string zero32(64, '0');
  // The address is the last 20 bytes of keccak(0xff || sender || salt || keccak(init code)), so
  // init code of any length adds 32 bytes to the preimage.
  const Case cases[] = {
      {"0000000000000000000000000000000000000000", zero32, "00", "4d1a2e2bb4f88f0250f26ffff098b0b30b26bf38"},
      {"deadbeef00000000000000000000000000000000", zero32, "00", "b928f69bb1d91cd65274e3c79d8986362984fda3"},
      {"deadbeef00000000000000000000000000000000",
       "000000000000000000000000feed000000000000000000000000000000000000", "00",
       "d04116cdd17bebe565eb2422f2497e06cc1c9833"},
      {"0000000000000000000000000000000000000000", zero32, "deadbeef", "70f2b2914a2a4b783faefb75f459a580616fcb5e"},
      {"00000000000000000000000000000000deadbeef",
       "00000000000000000000000000000000000000000000000000000000cafebabe", "deadbeef",
       "60f3f640a8508fc6a86d45df051962668e1e8ac7"},
      {"00000000000000000000000000000000deadbeef",
       "00000000000000000000000000000000000000000000000000000000cafebabe",
       "deadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeefdeadbeef",
       "1d8bfdc5d46dc4f61d6b6115972536ebe6a8854c"},
      {"0000000000000000000000000000000000000000", zero32, "", "e33c0c7f7df4809055c3eba6c09cfe4baf1bd9e0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CreateAddress2(A(c.sender), Hh(c.salt), H(c.init)).Hex(), c.want) << c.init;
  }
}

}  // namespace
}  // namespace eth
