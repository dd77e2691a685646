/*
 * Runs the record functions against an in-memory store: records are queued in a batch, written,
 * read back and compared with what went in. Other cases replace a stored header with bad bytes or
 * change the stored version, to see which errors come back. Each case has its own store, so none
 * depends on records left by another.
 */
#include "ethlib/core/chain_db.h"

#include <gtest/gtest.h>

#include "ethlib/db/memory_database.h"

namespace eth::rawdb {
namespace {

// The number also feeds the time and the nonce, so blocks and transactions for different heights
// get different hashes.
Block sampleBlock(uint64_t number) {
  Header h;
  h.number = number;
  h.gasLimit = 5000;
  h.difficulty = 131072;
  h.time = 1000 + number;
  TxData d;
  d.nonce = number;
  d.gas = 21000;
  d.to = Address::FromView(Bytes{0xaa});
  // 27 is a v value of a signature without a chain id. With r and s at 1 it is only a placeholder,
  // since these cases never recover a sender.
  d.v = 27;
  d.r = 1;
  d.s = 1;
  Transactions txs{std::make_shared<const Transaction>(d)};
  Receipts receipts{NewReceipt({}, false, 21000)};
  return NewBlock(h, txs, {}, receipts);
}

TEST(ChainDB, BlockRecordsRoundTrip) {
  db::MemoryDatabase store;
  Block block = sampleBlock(7);
  // WriteBlock stores header and body only, so the receipts are built again here to be written
  // separately.
  Receipts receipts{NewReceipt({}, false, 21000)};
  auto batch = store.NewBatch();
  WriteBlock(*batch, block);
  WriteTd(*batch, block.Hash(), 7, 999);
  WriteReceipts(*batch, block.Hash(), 7, receipts);
  WriteCanonicalHash(*batch, block.Hash(), 7);
  WriteTxLookupEntries(*batch, block);
  WriteHeadBlockHash(*batch, block.Hash());
  WriteHeadHeaderHash(*batch, block.Hash());
  // Nothing is visible before the batch is written.
  EXPECT_FALSE(*ReadHeadBlockHash(store));
  // One star opens the Result and leaves the optional, so false means "no record" and not "read
  // failed".
  EXPECT_FALSE(*ReadCanonicalHash(store, 7));
  ASSERT_TRUE(batch->Write());

  // Here the second star opens the optional as well, so these lines rely on the records being
  // present.
  EXPECT_EQ(**ReadCanonicalHash(store, 7), block.Hash());
  EXPECT_EQ(**ReadHeaderNumber(store, block.Hash()), 7u);
  auto read = ReadBlock(store, block.Hash(), 7);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ((*read)->Hash(), block.Hash());
  ASSERT_EQ((*read)->Transactions().size(), 1u);
  EXPECT_EQ((*read)->Transactions()[0]->Hash(), block.Transactions()[0]->Hash());
  EXPECT_EQ(**ReadTd(store, block.Hash(), 7), uint256(999));
  EXPECT_EQ((**ReadReceipts(store, block.Hash(), 7)).size(), 1u);
  auto lookup = **ReadTxLookupEntry(store, block.Transactions()[0]->Hash());
  EXPECT_EQ(lookup.blockHash, block.Hash());
  EXPECT_EQ(lookup.blockNumber, 7u);
  EXPECT_EQ(lookup.index, 0u);
  EXPECT_EQ(**ReadHeadBlockHash(store), block.Hash());
  // Absent records are empty, not errors.
  EXPECT_FALSE(*ReadCanonicalHash(store, 8));
  // The hash is stored, but under number 7; the number is part of the key, so asking with 8 finds
  // nothing.
  EXPECT_FALSE(*ReadBlock(store, block.Hash(), 8));
}

// A Shanghai block reads back with its withdrawals, so re-encoding it gives the stored block.
TEST(ChainDB, BlockReadsBackWithItsWithdrawals) {
  db::MemoryDatabase store;
  Header h = sampleBlock(3).Header();
  // In a header the withdrawals root comes after the base fee, so a block with withdrawals needs
  // this field set.
  h.baseFee = uint256(7);
  const Withdrawals ws{{.index = 1, .validatorIndex = 2, .address = Address::FromView(Bytes{0xbb}), .amount = 5}};
  Block block = NewBlock(h, {}, {}, {}, ws);
  auto batch = store.NewBatch();
  WriteBlock(*batch, block);
  ASSERT_TRUE(batch->Write());
  auto read = ReadBlock(store, block.Hash(), 3);
  ASSERT_TRUE(read && *read);
  ASSERT_TRUE((*read)->Withdrawals());
  EXPECT_EQ(*(*read)->Withdrawals(), ws);
  EXPECT_EQ((*read)->Encode(), block.Encode());
}

TEST(ChainDB, DamagedRecordIsAnError) {
  db::MemoryDatabase store;
  Block block = sampleBlock(1);
  auto batch = store.NewBatch();
  WriteBlock(*batch, block);
  ASSERT_TRUE(batch->Write());
  // Spells out the header key by hand: 'h', the number 1 in eight bytes, then the hash. This also
  // pins the key layout independently of the code that builds it.
  Bytes k{'h', 0, 0, 0, 0, 0, 0, 0, 1};
  Append(k, block.Hash().View());
  // 0xc1 announces a list with one byte of content, yet two bytes follow, so this cannot be a
  // header.
  ASSERT_TRUE(store.Put(k, Bytes{0xc1, 0x80, 0x80}));
  auto r = ReadHeader(store, block.Hash(), 1);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("invalid header record"), std::string::npos);
}

TEST(ChainDB, DatabaseVersion) {
  db::MemoryDatabase store;
  ASSERT_TRUE(CheckDatabaseVersion(store));  // none stored: records the current one
  EXPECT_EQ(**ReadDatabaseVersion(store), kBlockChainVersion);
  ASSERT_TRUE(CheckDatabaseVersion(store));
  auto b = store.NewBatch();
  // Goes under the same key and replaces the recorded 3 with an older version.
  WriteDatabaseVersion(*b, 2);
  ASSERT_TRUE(b->Write());
  auto r = CheckDatabaseVersion(store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "database version mismatch: stored 2, expected 3");
}

TEST(ChainDB, ChainConfigKeyedByGenesis) {
  db::MemoryDatabase store;
  ChainConfig c;
  c.chainId = uint256(15);
  // Zero means active from the first block, unlike an absent value, so the stored JSON has to keep
  // the two apart.
  c.homesteadBlock = 0;
  c.eip155Block = 10;
  Hash g = Hash::FromView(Bytes{1});
  auto b = store.NewBatch();
  ASSERT_TRUE(WriteChainConfig(*b, g, c));
  ASSERT_TRUE(b->Write());
  EXPECT_EQ(**ReadChainConfig(store, g), c);
  // The store holds a config, but for another genesis hash, so this lookup comes back empty.
  EXPECT_FALSE(*ReadChainConfig(store, Hash()));
}

}  // namespace
}  // namespace eth::rawdb
