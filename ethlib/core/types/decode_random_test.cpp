// Randomly damaged encodings: every decoder either refuses with a text or accepts exactly the
// canonical encoding of what it returns (so no two byte strings decode to the same value), and
// a decoded transaction's sender recovery never crashes.

#include <gtest/gtest.h>

#include <random>

#include "ethlib/core/types/block.h"
#include "ethlib/core/types/receipt.h"
#include "ethlib/core/types/transaction.h"

namespace eth {
namespace {

// Applies one to three random edits: flip a bit, overwrite a byte, insert one, erase one or cut
// the tail. An edit can leave the bytes as they were, so the result may equal the seed; Check
// allows for that by comparing with the mutated input.
Bytes Mutate(Bytes in, std::mt19937& rng) {
  // Yields 0 to n - 1 and needs n to be at least 1, since 0 - 1 would wrap. Hence the checks for
  // empty input below, and the size + 1 where an empty input is allowed.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  const int edits = 1 + int(pick(3));
  for (int e = 0; e < edits; ++e) {
    switch (pick(5)) {
      case 0:
        if (!in.empty()) in[pick(in.size())] ^= uint8_t(1u << pick(8));
        break;
      case 1:
        if (!in.empty()) in[pick(in.size())] = uint8_t(pick(256));
        break;
      case 2:
        in.insert(in.begin() + long(pick(in.size() + 1)), uint8_t(pick(256)));
        break;
      case 3:
        if (!in.empty()) in.erase(in.begin() + long(pick(in.size())));
        break;
      default:
        in.resize(pick(in.size() + 1));
        break;
    }
  }
  return in;
}

template <typename Decode, typename Encode>
void Check(const Bytes& seed, Decode decode, Encode encode, std::mt19937& rng, int rounds) {
  for (int i = 0; i < rounds; ++i) {
    // Each round starts again from the seed, so damage does not pile up beyond three edits.
    const Bytes input = Mutate(seed, rng);
    auto got = decode(input);
    if (!got) {
      EXPECT_FALSE(got.error().message.empty());
      continue;
    }
    EXPECT_EQ(encode(*got), input) << "accepted a non-canonical encoding";
  }
}

TEST(DecodeRandom, DamagedTransactionsBlocksAndReceipts) {
  // A fixed seed repeats the same inputs on every run with the same standard library, so a failure
  // can be reproduced.
  std::mt19937 rng(20261216);
  PrivateKey key;
  key.bytes.fill(0x5a);
  const Transaction tx =
      SignTx(NewTransaction(3, Address::FromView(key.View()), 77, 90000, 5, Bytes(40, 0x01)),
             Signer::EIP155(1), key)
          .value();
  // Gives the block below a second shape of transaction, with no recipient and no chain id in its
  // signature.
  const Transaction create = SignTx(NewContractCreation(0, 0, 60000, 1, Bytes{0x60, 0x00}),
                                    Signer::Homestead(), key)
                                 .value();

  // The encoder also recovers the sender of each accepted transaction, and drops the results
  // because a failed recovery is a legitimate outcome here.
  Check(
      tx.Encode(), [](const Bytes& b) { return Transaction::Decode(b); },
      [](const Transaction& t) {
        (void)SignerForTransaction(t).Sender(t);
        (void)Signer::Frontier().Sender(t);
        return t.Encode();
      },
      rng, 4000);

  Receipt r = NewReceipt({}, false, 21000);
  Log log;
  log.address = Address::FromView(key.View());
  log.topics = {Hash(), Keccak256(Bytes{1})};
  log.data = Bytes{1, 2, 3};
  r.logs = {log};
  r.bloom = LogsBloom(r.logs);
  Check(
      EncodeReceipt(r), [](const Bytes& b) { return DecodeReceipt(b); },
      [](const Receipt& x) { return EncodeReceipt(x); }, rng, 3000);
  Check(
      EncodeReceiptForStorage(r), [](const Bytes& b) { return DecodeReceiptForStorage(b); },
      [](const Receipt& x) { return EncodeReceiptForStorage(x); }, rng, 3000);

  Header h;
  h.number = 12;
  h.gasLimit = 8000000;
  h.extra = Bytes{9, 9};
  Header uncle;
  uncle.number = 11;
  // The receipts shape only the header's root and bloom; the encoded block carries the two
  // transactions and the uncle.
  const Block b = NewBlock(h,
                           {std::make_shared<const Transaction>(tx),
                            std::make_shared<const Transaction>(create)},
                           {uncle}, {r, r});
  Check(
      b.Encode(), [](const Bytes& x) { return Block::Decode(x); },
      [](const Block& x) { return x.Encode(); }, rng, 3000);
}

}  // namespace
}  // namespace eth
