/*
 * Checks block construction, hashing and RLP against known values, damaged encodings and a
 * directory of JSON test blocks. The construction tests build blocks from headers and lists, then
 * compare roots, hashes and round trips. The refusal test alters parts of a valid encoding and
 * compares the exact error text. The last test compares decoded blocks with the values recorded
 * beside them in the JSON, and is skipped when the directory does not exist.
 */
#include "ethlib/core/types/block.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "ethlib/common/hex.h"

namespace eth {
namespace {

namespace fs = std::filesystem;

// A malformed literal makes value() throw, so a typing error fails the test instead of passing
// wrong bytes on.
Bytes H(std::string_view hex) { return FromHexLoose(hex).value(); }
Hash Hh(std::string_view hex) { return Hash::FromHex(hex).value(); }

// The main-net genesis header: the hash every Ethereum node agrees on.
Header MainNetGenesis() {
  // Fields not set here keep their defaults; the test below relies on the number being 0.
  Header h;
  h.uncleHash = kEmptyUncleHash;
  h.root = Hh("d7f8974fb5ac78d9ac099b9ad5018bedc2ce0a72dad1827a1709da30580f0544");
  h.txHash = kEmptyRootHash;
  h.receiptHash = kEmptyRootHash;
  h.difficulty = uint256(0x400000000ull);
  h.gasLimit = 5000;
  h.extra = H("11bbe8db4e347b4e8c937c1c8370e4b5ed33adb3db69cbdb7a38e1e50b1b82fa");
  h.nonce = BlockNonce::FromView(H("0000000000000042"));
  return h;
}

TEST(Header, MainNetGenesisHashAndRoundTrip) {
  const Header h = MainNetGenesis();
  EXPECT_EQ(h.Hash().Hex(), "d4e56740f876aef8c010b86a40d5f56745a118d0906a34e69aec8c0db1cb8fa3");
  EXPECT_EQ(Header::Decode(h.Encode()).value(), h);
  const Block b = NewBlockWithHeader(h);
  EXPECT_EQ(b.Hash(), h.Hash());
  EXPECT_EQ(b.Number(), 0u);
}

TEST(Block, NewBlockWithoutTransactionsHasTheEmptyRoots) {
  Header h;
  h.number = 8;
  h.time = 1234;
  h.txHash = Hh("01" + std::string(62, '0'));  // overwritten by the construction
  // Another stale value that must not survive: the union over no receipts has no bit set, which
  // the IsZero check below confirms.
  h.bloom[3] = 1;
  const Block b = NewBlock(h, {}, {}, {});
  EXPECT_EQ(b.TxHash(), kEmptyRootHash);
  EXPECT_EQ(b.ReceiptHash(), kEmptyRootHash);
  EXPECT_EQ(b.UncleHash(), kEmptyUncleHash);
  EXPECT_TRUE(b.Bloom().IsZero());
  EXPECT_EQ(b.Number(), 8u);
  EXPECT_EQ(b.Time(), 1234u);
  EXPECT_EQ(b.Hash(), b.Header().Hash());
}

TEST(Block, NewBlockFillsRootsBloomAndUncleHash) {
  TxData d;
  d.gas = 50000;
  d.gasPrice = 10;
  d.value = 10;
  d.to = Address::FromHex("095e7baea6a6c7c4c2dfeb977efac326af552d87").value();
  d.v = 27;
  d.r = uint256::FromString("0xf3266921c93d600c43f6fa4724b7abae079b35b9e95df592f95f9f3445e94c88").value();
  d.s = uint256::FromString("0x12f977552ebdb7a492cf35f3106df16ccb4576ebad4113056ee1f52cbe4978c1").value();
  const Transactions txs = {std::make_shared<const Transaction>(d)};
  Receipt r = NewReceipt({}, false, 21000);
  Log log;
  log.address = *d.to;
  r.logs = {log};
  // The logs were assigned after NewReceipt ran, so the bloom has to be computed from them here.
  r.bloom = LogsBloom(r.logs);
  Header uncle;
  uncle.number = 1;

  const Block b = NewBlock(Header{}, txs, {uncle}, {r});
  // The transactions root of the test block SimpleTx, which holds this one transaction.
  EXPECT_EQ(b.TxHash().Hex(), "53d5b71a8fbb9590de82d69dfa4ac31923b0c8afce0d30d0d8d1e931f25030dc");
  EXPECT_EQ(b.ReceiptHash(), DeriveReceiptsRoot({r}));
  EXPECT_EQ(b.Bloom(), r.bloom);
  // A list of one uncle is that header's encoding wrapped once more, which gives the expected hash
  // without going through CalcUncleHash.
  EXPECT_EQ(b.UncleHash(), Keccak256(rlp::WrapList(uncle.Encode())));
  // This compares pointers: the block hands back the very object it was given, not an equal copy.
  EXPECT_EQ(b.Transaction(txs[0]->Hash()), txs[0]);
  EXPECT_EQ(b.Transaction(Hash()), nullptr);

  const Block back = Block::Decode(b.Encode()).value();
  EXPECT_EQ(back.Hash(), b.Hash());
  EXPECT_EQ(back.Header(), b.Header());
  ASSERT_EQ(back.Transactions().size(), 1u);
  // Both sides are dereferenced because decoding creates new Transaction objects, so the pointers
  // themselves differ.
  EXPECT_EQ(*back.Transactions()[0], *txs[0]);
  EXPECT_EQ(back.Uncles(), std::vector<Header>{uncle});

  const Body body = Body::Decode(b.Body().Encode()).value();
  EXPECT_EQ(body.transactions.size(), 1u);
  EXPECT_EQ(body.uncles.size(), 1u);

  // A copy reads the same body; a block moved from reads as one without a body and still
  // encodes, as a default block does.
  Block copy = b;
  EXPECT_EQ(copy.Transactions().size(), 1u);
  // Equal addresses prove that the two blocks share one body object; comparing contents would also
  // pass for a deep copy.
  EXPECT_EQ(&copy.Transactions(), &b.Transactions());
  // Moving a shared pointer leaves its source null, so from here on the accessors of copy read the
  // static empty body.
  const Block moved = std::move(copy);
  EXPECT_EQ(moved.Encode(), b.Encode());
  EXPECT_TRUE(copy.Transactions().empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(copy.Uncles().empty());        // NOLINT(bugprone-use-after-move)
  EXPECT_FALSE(Block().Withdrawals().has_value());
  EXPECT_EQ(Block::Decode(Block().Encode()).value().Hash(), Block().Hash());
}

TEST(Block, MalformedBlocksAreRefused) {
  const Header h = MainNetGenesis();
  // Splits the valid header into its encoded fields, each still with its RLP prefix, so that a
  // case can change one and put the list together again. The fields are copied out so that they
  // outlive enc.
  auto fieldsOf = [&] {
    const Bytes enc = h.Encode();
    const auto items = rlp::DecodeList(enc).value();
    std::vector<Bytes> f;
    for (const auto& it : items) f.push_back(ToBytes(it.raw));
    return f;
  };
  // Expects both arguments to be RLP already and adds c0, the empty list, as the uncles.
  auto block = [](Bytes header, Bytes txs) {
    return rlp::EncodeList(std::vector<Bytes>{header, txs, H("c0")});
  };
  auto header14 = fieldsOf();
  // Drops the last field, the nonce.
  header14.pop_back();
  auto shortBloom = fieldsOf();
  shortBloom[6] = rlp::EncodeBytes(Bytes(255, 0));
  auto shortNonce = fieldsOf();
  shortNonce[14] = rlp::EncodeBytes(Bytes(7, 0));
  auto bigNumber = fieldsOf();
  // Nine bytes of 01 form a valid big-endian integer with no leading zero, so its size is the only
  // reason to refuse it.
  bigNumber[8] = rlp::EncodeBytes(Bytes(9, 1));

  struct Case {
    const char* name;
    Bytes input;
    std::string error;
  };
  // The damage sits at different depths, and the text shows which level refused it. In the broken
  // transaction, c3 announces three bytes of payload, c2 01 01, which is one inner list of two
  // small values, so the block's list is well formed and the transaction decoder reports the
  // error. The byte 80 is an empty string where a list is due.
  const Case cases[] = {
      {"two fields", rlp::EncodeList(std::vector<Bytes>{h.Encode(), H("c0")}), "rlp: block has 2 fields, want 3"},
      {"header of 14 fields", block(rlp::EncodeList(header14), H("c0")), "rlp: header has 14 fields, want 15"},
      {"bloom of 255 bytes", block(rlp::EncodeList(shortBloom), H("c0")),
       "rlp: bloom must be 256 bytes for header.bloom"},
      {"nonce of 7 bytes", block(rlp::EncodeList(shortNonce), H("c0")),
       "rlp: nonce must be 8 bytes for header.nonce"},
      {"number above 64 bits", block(rlp::EncodeList(bigNumber), H("c0")), "rlp: uint overflow for header.number"},
      {"transaction list is a string", block(h.Encode(), H("80")), "rlp: expected list for block.transactions"},
      {"broken transaction", block(h.Encode(), H("c3c20101")), "rlp: transaction has 2 fields, want 9"},
      {"header is a string", block(H("80"), H("c0")), "rlp: expected list for header"},
  };
  for (const auto& c : cases) {
    auto b = Block::Decode(c.input);
    // This has to be an ASSERT: error() may be read only from a failed result.
    ASSERT_FALSE(b.has_value()) << c.name;
    EXPECT_EQ(b.error().message, c.error) << c.name;
  }
}

// Every block of the valid-block tests decodes, re-encodes to the same bytes, has the expected
// hash, and commits to its own transactions and uncles.
TEST(BlockchainTests, ValidBlocksDecodeAndCommitToTheirBodies) {
  const fs::path dir = fs::path(ORVANE_TESTDATA) / "ethereum-tests" / "BlockchainTests" / "bcValidBlockTest";
  if (!fs::exists(dir)) GTEST_SKIP() << "no test data at " << dir;
  int blocks = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".json") continue;
    std::ifstream in(entry.path());
    const auto doc = nlohmann::json::parse(in);
    for (const auto& [name, tc] : doc.items()) {
      for (const auto& jb : tc.at("blocks")) {
        if (!jb.contains("blockHeader")) continue;  // blocks meant to be refused by the chain
        SCOPED_TRACE(name);
        const Bytes raw = H(jb.at("rlp").get<std::string>());
        auto b = Block::Decode(raw);
        ASSERT_TRUE(b.has_value()) << b.error().message;
        ++blocks;
        const auto& jh = jb.at("blockHeader");
        EXPECT_EQ(b->Hash().HexPrefixed(), jh.at("hash").get<std::string>());
        EXPECT_EQ(b->Encode(), raw);
        // The root and the uncle hash are derived again from the decoded lists instead of being
        // read from the decoded header, so they show that the body itself came through intact.
        EXPECT_EQ(DeriveTransactionsRoot(b->Transactions()).HexPrefixed(),
                  jh.at("transactionsTrie").get<std::string>());
        EXPECT_EQ(CalcUncleHash(b->Uncles()).HexPrefixed(), jh.at("uncleHash").get<std::string>());
        EXPECT_EQ(b->Transactions().size(), jb.at("transactions").size());
      }
    }
  }
  // Guards against a test that passes without checking anything: if the files held no usable
  // blocks, the loops would end with no failed expectation.
  EXPECT_GT(blocks, 100);
}

}  // namespace
}  // namespace eth
