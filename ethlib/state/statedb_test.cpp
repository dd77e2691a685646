#include "ethlib/state/statedb.h"

#include <gtest/gtest.h>

#include "ethlib/crypto/keccak.h"
#include "ethlib/state/trie_database.h"

namespace eth::state {
namespace {

Address addr(uint8_t n) {
  Address a;
  a[19] = n;
  return a;
}

TEST(StateDBTest, RevertUndoesEveryKindOfChange) {
  StateDB st;
  const Address a = addr(1), b = addr(2);
  st.SetBalance(a, 100);
  st.SetNonce(a, 3);
  st.SetState(a, 7, 70);
  st.SetCode(a, Bytes{0x60, 0x00});
  int snap = st.Snapshot();
  st.SetBalance(a, 5);
  st.SetNonce(a, 9);
  st.SetState(a, 7, 71);
  st.SetState(a, 8, 80);
  st.SetCode(a, Bytes{0xfe});
  st.CreateAccount(b);
  st.AddRefund(15000);
  Log log;
  log.address = a;
  st.AddLog(log);
  st.Suicide(a);
  st.RevertToSnapshot(snap);

  EXPECT_EQ(st.GetBalance(a), uint256(100));
  EXPECT_EQ(st.GetNonce(a), 3u);
  EXPECT_EQ(st.GetState(a, 7), uint256(70));
  EXPECT_EQ(st.GetState(a, 8), uint256(0));
  EXPECT_EQ(*st.GetCode(a), (Bytes{0x60, 0x00}));
  EXPECT_EQ(st.GetCodeHash(a), Keccak256(Bytes{0x60, 0x00}));
  EXPECT_FALSE(st.HasSuicided(a));
  EXPECT_FALSE(st.Exist(b));
  EXPECT_EQ(st.GetRefund(), 0u);
  EXPECT_TRUE(st.Logs().empty());
}

TEST(StateDBTest, NestedSnapshotsRevertIndependently) {
  StateDB st;
  const Address a = addr(1);
  int s1 = st.Snapshot();
  st.SetBalance(a, 1);
  int s2 = st.Snapshot();
  st.SetBalance(a, 2);
  st.RevertToSnapshot(s2);
  EXPECT_EQ(st.GetBalance(a), uint256(1));
  st.RevertToSnapshot(s1);
  EXPECT_FALSE(st.Exist(a));
}

TEST(StateDBTest, FinaliseDeletesSelfDestructedAndTouchedEmptyAccounts) {
  struct Case {
    bool deleteEmpty;
    bool emptyKept;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& tc : cases) {
    StateDB st;
    const Address empty = addr(1), gone = addr(2), kept = addr(3);
    st.CreateAccount(empty);
    st.SetBalance(gone, 10);
    st.SetBalance(kept, 10);
    st.Finalise(false);
    st.AddBalance(empty, 0);  // a touch
    st.Suicide(gone);
    st.Finalise(tc.deleteEmpty);
    EXPECT_EQ(st.Exist(empty), tc.emptyKept);
    EXPECT_FALSE(st.Exist(gone));
    EXPECT_TRUE(st.Exist(kept));
  }
}

TEST(StateDBTest, RevertedTouchDoesNotDeleteEmptyAccount) {
  StateDB st;
  const Address empty = addr(3);
  st.CreateAccount(empty);
  st.Finalise(false);
  int snap = st.Snapshot();
  st.AddBalance(empty, 0);
  st.RevertToSnapshot(snap);
  st.Finalise(true);
  EXPECT_TRUE(st.Exist(empty));
}

TEST(StateDBTest, CommittedStateIsTheValueBeforeTheTransaction) {
  StateDB st;
  const Address a = addr(1);
  st.SetBalance(a, 1);  // not empty, so it survives EIP-158 finalisation
  st.SetState(a, 1, 10);
  st.Finalise(true);
  st.SetState(a, 1, 11);
  EXPECT_EQ(st.GetState(a, 1), uint256(11));
  EXPECT_EQ(st.GetCommittedState(a, 1), uint256(10));
}

// The state remembers the object, slot and dirty count it used last; none of them may outlive
// the account being created over, brought back by a revert, or deleted by the end of a
// transaction.
TEST(StateDBTest, RememberedLookupsFollowReplacementRevertAndDeletion) {
  StateDB st;
  const Address a = addr(1);
  st.SetBalance(a, 1);
  st.SetState(a, 1, 10);
  st.Finalise(true);
  EXPECT_EQ(st.GetState(a, 1), uint256(10));
  int snap = st.Snapshot();
  st.CreateAccount(a);
  EXPECT_EQ(st.GetState(a, 1), uint256(0));
  EXPECT_EQ(st.GetCommittedState(a, 1), uint256(0));
  st.SetState(a, 1, 11);
  st.RevertToSnapshot(snap);
  EXPECT_EQ(st.GetState(a, 1), uint256(10));
  st.SetState(a, 1, 12);
  EXPECT_EQ(st.GetCommittedState(a, 1), uint256(10));
  EXPECT_TRUE(st.Suicide(a));
  st.Finalise(true);
  EXPECT_FALSE(st.Exist(a));
  EXPECT_EQ(st.GetState(a, 1), uint256(0));
  st.SetState(a, 2, 1);  // a fresh account
  EXPECT_EQ(st.GetState(a, 1), uint256(0));
  EXPECT_EQ(st.GetState(a, 2), uint256(1));
  // A write whose frame is reverted leaves no dirty mark: the empty account is not finalised
  // into existence.
  st.Finalise(true);
  const Address b = addr(2);
  snap = st.Snapshot();
  st.SetState(b, 1, 1);
  st.SetState(b, 2, 2);
  st.RevertToSnapshot(snap);
  st.Finalise(false);
  EXPECT_FALSE(st.Exist(b));
}

TEST(StateDBTest, CommitThenReopenReadsTheSameAccounts) {
  auto db = NewMemoryStateDatabase();
  StateDB st(db);
  const Address a = addr(1), b = addr(2);
  st.SetBalance(a, 1000);
  st.SetNonce(a, 1);
  st.SetCode(b, Bytes{0x60, 0x01});
  st.SetState(b, 1, 2);
  st.SetState(b, 3, 4);
  auto root = st.Commit(true);
  ASSERT_TRUE(root) << root.error().message;
  EXPECT_NE(*root, kEmptyRootHash);

  auto again = StateDB::Open(*root, db);
  ASSERT_TRUE(again);
  StateDB& r = **again;
  EXPECT_EQ(r.GetBalance(a), uint256(1000));
  EXPECT_EQ(r.GetNonce(a), 1u);
  EXPECT_EQ(*r.GetCode(b), (Bytes{0x60, 0x01}));
  EXPECT_EQ(r.GetState(b, 1), uint256(2));
  // Clearing a slot gives the root of a state that never had it.
  r.SetState(b, 3, 0);
  auto cleared = r.Commit(true);
  ASSERT_TRUE(cleared);

  StateDB fresh(NewMemoryStateDatabase());
  fresh.SetBalance(a, 1000);
  fresh.SetNonce(a, 1);
  fresh.SetCode(b, Bytes{0x60, 0x01});
  fresh.SetState(b, 1, 2);
  auto want = fresh.Commit(true);
  ASSERT_TRUE(want);
  EXPECT_EQ(*cleared, *want);
}

TEST(StateDBTest, EmptyStateHasTheEmptyRoot) {
  StateDB st(NewMemoryStateDatabase());
  auto root = st.IntermediateRoot(true);
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, kEmptyRootHash);
}

TEST(StateDBTest, CopyIsIndependentAndIncludesUncommittedChanges) {
  auto db = NewMemoryStateDatabase();
  StateDB st(db);
  const Address a = addr(1);
  st.SetBalance(a, 5);
  st.SetState(a, 1, 1);
  ASSERT_TRUE(st.Commit(true));
  st.SetState(a, 1, 2);  // uncommitted, within a transaction

  auto copy = st.Copy();
  copy->SetBalance(a, 6);
  copy->SetState(a, 1, 3);
  EXPECT_EQ(st.GetBalance(a), uint256(5));
  EXPECT_EQ(st.GetState(a, 1), uint256(2));

  auto c2 = st.Copy();
  auto r1 = st.IntermediateRoot(true);
  auto r2 = c2->IntermediateRoot(true);
  ASSERT_TRUE(r1 && r2);
  EXPECT_EQ(*r1, *r2);
  auto r3 = copy->IntermediateRoot(true);
  ASSERT_TRUE(r3);
  EXPECT_NE(*r1, *r3);
}

TEST(StateDBTest, LogsCarryTransactionPositionAndRunningIndex) {
  StateDB st;
  Hash tx1, tx2;
  tx1[0] = 1;
  tx2[0] = 2;
  st.Prepare(tx1, Hash(), 0);
  st.AddLog(Log{});
  st.Prepare(tx2, Hash(), 1);
  st.AddLog(Log{});
  st.AddLog(Log{});
  ASSERT_EQ(st.GetLogs(tx2).size(), 2u);
  EXPECT_EQ(st.GetLogs(tx2)[1].index, 2u);
  EXPECT_EQ(st.GetLogs(tx2)[1].txIndex, 1u);
  EXPECT_EQ(st.GetLogs(tx1)[0].txHash, tx1);
  EXPECT_EQ(st.Logs().size(), 3u);
}

TEST(StateDBTest, PreimagesRecordedOnlyWhenSwitchedOn) {
  StateDB st;
  Hash h;
  h[0] = 9;
  st.AddPreimage(h, Bytes{1});
  EXPECT_TRUE(st.Preimages().empty());
  st.SetRecordPreimages(true);
  st.AddPreimage(h, Bytes{1});
  EXPECT_EQ(st.Preimages().size(), 1u);
}

// The entry looked up last is remembered: an entry that a revert or the end of the transaction
// removed must read as absent, and come back fresh, afterwards.
TEST(StateDBTest, AccessListEntryLeavesWithRevertAndTransactionEnd) {
  StateDB st;
  int snap = st.Snapshot();
  EXPECT_TRUE(st.AddSlotToAccessList(addr(2), 5));
  st.RevertToSnapshot(snap);
  EXPECT_TRUE(st.AddSlotToAccessList(addr(2), 5));
  EXPECT_FALSE(st.AddAddressToAccessList(addr(2)));
  EXPECT_TRUE(st.AddSlotToAccessList(addr(2), 6));
  st.Finalise(true);
  EXPECT_TRUE(st.AddAddressToAccessList(addr(2)));
  EXPECT_TRUE(st.AddSlotToAccessList(addr(2), 5));
  EXPECT_FALSE(st.AddSlotToAccessList(addr(2), 5));
}

TEST(StateDBTest, RevertUndoesAccessListTransientStorageAndCreatedSet) {
  StateDB st;
  const Address a = addr(1);
  EXPECT_TRUE(st.AddAddressToAccessList(a));
  st.SetTransientState(a, 1, 10);
  int snap = st.Snapshot();
  EXPECT_FALSE(st.AddAddressToAccessList(a));
  EXPECT_TRUE(st.AddSlotToAccessList(addr(2), 5));
  EXPECT_FALSE(st.AddSlotToAccessList(addr(2), 5));
  st.SetTransientState(a, 1, 11);
  st.SetTransientState(a, 2, 20);
  st.MarkCreated(addr(3));
  EXPECT_TRUE(st.CreatedInTx(addr(3)));
  st.RevertToSnapshot(snap);
  EXPECT_TRUE(st.AddressInAccessList(a));
  EXPECT_FALSE(st.AddressInAccessList(addr(2)));
  EXPECT_FALSE(st.SlotInAccessList(addr(2), 5));
  EXPECT_EQ(st.GetTransientState(a, 1), uint256(10));
  EXPECT_EQ(st.GetTransientState(a, 2), uint256(0));
  EXPECT_FALSE(st.CreatedInTx(addr(3)));
  // All three last only for the transaction.
  st.MarkCreated(addr(3));
  st.Finalise(true);
  EXPECT_FALSE(st.AddressInAccessList(a));
  EXPECT_EQ(st.GetTransientState(a, 1), uint256(0));
  EXPECT_FALSE(st.CreatedInTx(addr(3)));
}

// Yellow Paper appendix K: a reverted touch of the empty account at 0x03 still deletes it.
TEST(StateDBTest, RevertedTouchOfRipemdStillDeletesIt) {
  for (uint8_t n : {2, 3}) {
    StateDB st;
    st.SetKeepRipemdTouch(true);
    st.CreateAccount(addr(n));  // empty, as on main net
    st.Finalise(false);
    int snap = st.Snapshot();
    st.AddBalance(addr(n), 0);
    st.RevertToSnapshot(snap);
    st.Finalise(true);
    EXPECT_EQ(st.Exist(addr(n)), n != 3) << int(n);
  }
  // Without it the revert undoes the touch like any other.
  StateDB st;
  st.CreateAccount(addr(3));
  st.Finalise(false);
  int snap = st.Snapshot();
  st.AddBalance(addr(3), 0);
  st.RevertToSnapshot(snap);
  st.Finalise(true);
  EXPECT_TRUE(st.Exist(addr(3)));
}

// EIP-2929 slot warmth as the state keeps it, in each slot's own cache entry: what a revert
// takes back, what the end of a transaction cools, what an EIP-2930 list warms before a slot's
// value is read, and what survives an account being created over one that had warm slots.

// A state whose account 1 holds slot 7 = 70 in its committed storage trie, so values must be
// read from the trie rather than found in the cache.
std::unique_ptr<StateDB> committedState() {
  auto db = NewMemoryStateDatabase();
  StateDB st(db);
  st.SetBalance(addr(1), 1);
  st.SetState(addr(1), 7, 70);
  auto root = st.Commit(true);
  EXPECT_TRUE(root);
  auto again = StateDB::Open(*root, db);
  EXPECT_TRUE(again);
  return std::move(*again);
}

// Accesses slot key of account 1 and checks what the access answers.
void expectAccess(StateDB& st, uint64_t key, bool cold, uint64_t current, uint64_t committed) {
  SCOPED_TRACE(testing::Message() << "slot " << key);
  auto s = st.AccessSlot(addr(1), key);
  EXPECT_EQ(s.cold, cold);
  EXPECT_EQ(s.current, uint256(current));
  EXPECT_EQ(s.committed, uint256(committed));
}

TEST(SlotWarmthTest, FirstAccessIsColdAndCarriesBothValues) {
  auto st = committedState();
  st->SetState(addr(1), 7, 71);
  expectAccess(*st, 7, true, 71, 70);
  expectAccess(*st, 7, false, 71, 70);
  EXPECT_TRUE(st->SlotInAccessList(addr(1), 7));
  EXPECT_TRUE(st->AddressInAccessList(addr(1)));
  EXPECT_FALSE(st->SlotInAccessList(addr(1), 8));
}

// A warming in a reverted frame is undone; one made before the snapshot stays, and so does a
// slot whose value the revert restores.
TEST(SlotWarmthTest, RevertCoolsOnlyWhatTheFrameWarmed) {
  auto st = committedState();
  EXPECT_TRUE(st->AccessSlot(addr(1), 7).cold);
  int outer = st->Snapshot();
  EXPECT_TRUE(st->AccessSlot(addr(1), 8).cold);
  st->SetState(addr(1), 7, 1);
  int inner = st->Snapshot();
  EXPECT_TRUE(st->AccessSlot(addr(1), 9).cold);
  EXPECT_FALSE(st->AccessSlot(addr(1), 8).cold);
  st->RevertToSnapshot(inner);
  EXPECT_FALSE(st->SlotInAccessList(addr(1), 9));
  EXPECT_TRUE(st->SlotInAccessList(addr(1), 8));
  EXPECT_EQ(st->GetState(addr(1), 7), uint256(1));
  st->RevertToSnapshot(outer);
  EXPECT_FALSE(st->SlotInAccessList(addr(1), 8));
  EXPECT_TRUE(st->SlotInAccessList(addr(1), 7));
  EXPECT_EQ(st->GetState(addr(1), 7), uint256(70));
  // Cooled slots are cold again on their next access.
  EXPECT_TRUE(st->AccessSlot(addr(1), 8).cold);
  EXPECT_TRUE(st->AccessSlot(addr(1), 9).cold);
}

// SSTORE of a cold slot warms it and writes it back to back; a revert to a snapshot taken
// before both undoes both, one taken between them only the write.
TEST(SlotWarmthTest, RevertOfAWriteRightAfterItsWarming) {
  auto st = committedState();
  int before = st->Snapshot();
  EXPECT_TRUE(st->AccessSlot(addr(1), 7).cold);
  st->SetState(addr(1), 7, 71);
  st->RevertToSnapshot(before);
  EXPECT_FALSE(st->SlotInAccessList(addr(1), 7));
  EXPECT_EQ(st->GetState(addr(1), 7), uint256(70));

  EXPECT_TRUE(st->AccessSlot(addr(1), 7).cold);
  int between = st->Snapshot();
  st->SetState(addr(1), 7, 72);
  st->RevertToSnapshot(between);
  EXPECT_TRUE(st->SlotInAccessList(addr(1), 7));
  EXPECT_EQ(st->GetState(addr(1), 7), uint256(70));
  // The remembered entry must not outlive the revert either.
  st->SetState(addr(1), 7, 73);
  EXPECT_EQ(st->GetState(addr(1), 7), uint256(73));
  EXPECT_EQ(st->GetCommittedState(addr(1), 7), uint256(70));
}

// The end of a transaction cools every slot, keeps the values, and makes the written ones the
// committed values of the next.
TEST(SlotWarmthTest, NewTransactionStartsCold) {
  auto st = committedState();
  EXPECT_TRUE(st->AccessSlot(addr(1), 7).cold);
  st->SetState(addr(1), 7, 72);
  EXPECT_TRUE(st->AddSlotToAccessList(addr(1), 8));
  st->Finalise(true);
  EXPECT_FALSE(st->SlotInAccessList(addr(1), 7));
  EXPECT_FALSE(st->SlotInAccessList(addr(1), 8));
  expectAccess(*st, 7, true, 72, 72);
  EXPECT_TRUE(st->AddSlotToAccessList(addr(1), 8));
  EXPECT_FALSE(st->AddSlotToAccessList(addr(1), 8));
  // A warming reverted in one transaction does not come back in the next.
  int snap = st->Snapshot();
  EXPECT_TRUE(st->AccessSlot(addr(1), 9).cold);
  st->RevertToSnapshot(snap);
  st->Finalise(true);
  EXPECT_TRUE(st->AccessSlot(addr(1), 9).cold);
}

// An access list warms a slot before anything reads it: the first access is warm and still
// reads the stored value.
TEST(SlotWarmthTest, AccessListWarmsBeforeTheValueIsRead) {
  auto st = committedState();
  EXPECT_TRUE(st->AddSlotToAccessList(addr(1), 7));
  EXPECT_FALSE(st->AddSlotToAccessList(addr(1), 7));
  expectAccess(*st, 7, false, 70, 70);
  // A slot warmed and never read adds nothing to the cached storage.
  EXPECT_TRUE(st->AddSlotToAccessList(addr(1), 8));
  EXPECT_EQ(st->CachedStorage(addr(1)).count(8), 0u);
}

// Slots warmed while their account does not exist, or before an account is created over the
// old one, stay warm in the new account; a revert of the creation keeps them warm too.
TEST(SlotWarmthTest, WarmthOutlivesAccountCreation) {
  for (bool existed : {false, true}) {
    auto st = committedState();
    const Address a = existed ? addr(1) : addr(2);
    EXPECT_TRUE(st->AddSlotToAccessList(a, 7));
    int snap = st->Snapshot();
    st->CreateAccount(a);
    auto s = st->AccessSlot(a, 7);
    EXPECT_FALSE(s.cold) << existed;
    EXPECT_EQ(s.current, uint256(0)) << existed;  // a new account's storage starts empty
    EXPECT_TRUE(st->AccessSlot(a, 3).cold) << existed;
    st->RevertToSnapshot(snap);
    EXPECT_TRUE(st->SlotInAccessList(a, 7)) << existed;
    EXPECT_FALSE(st->SlotInAccessList(a, 3)) << existed;
    EXPECT_EQ(st->GetState(a, 7), uint256(existed ? 70 : 0)) << existed;
  }
  // Reverting the warming itself cools a slot of an absent account too.
  StateDB st;
  int snap = st.Snapshot();
  EXPECT_TRUE(st.AddSlotToAccessList(addr(2), 7));
  st.RevertToSnapshot(snap);
  EXPECT_FALSE(st.SlotInAccessList(addr(2), 7));
  st.CreateAccount(addr(2));
  EXPECT_TRUE(st.AccessSlot(addr(2), 7).cold);
}

// A copy made within a transaction carries its warm slots; each side warms on its own after.
TEST(SlotWarmthTest, CopyCarriesWarmthIndependently) {
  auto st = committedState();
  EXPECT_TRUE(st->AccessSlot(addr(1), 7).cold);
  auto copy = st->Copy();
  EXPECT_FALSE(copy->AccessSlot(addr(1), 7).cold);
  EXPECT_TRUE(copy->AccessSlot(addr(1), 8).cold);
  EXPECT_FALSE(st->SlotInAccessList(addr(1), 8));
}

}  // namespace
}  // namespace eth::state
