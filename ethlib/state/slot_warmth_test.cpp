// EIP-2929 slot warmth as the state keeps it, in each slot's own cache entry: what a revert
// takes back, what the end of a transaction cools, what an EIP-2930 list warms before a slot's
// value is read, and what survives an account being created over one that had warm slots.

#include <gtest/gtest.h>

#include "ethlib/state/statedb.h"
#include "ethlib/state/trie_database.h"

namespace eth::state {
namespace {

Address addr(uint8_t n) {
  Address a;
  a[19] = n;
  return a;
}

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

TEST(SlotWarmthTest, FirstAccessIsColdAndCarriesBothValues) {
  auto st = committedState();
  st->SetState(addr(1), 7, 71);
  auto first = st->AccessSlot(addr(1), 7);
  EXPECT_TRUE(first.cold);
  EXPECT_EQ(first.current, uint256(71));
  EXPECT_EQ(first.committed, uint256(70));
  auto second = st->AccessSlot(addr(1), 7);
  EXPECT_FALSE(second.cold);
  EXPECT_EQ(second.current, uint256(71));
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
  auto next = st->AccessSlot(addr(1), 7);
  EXPECT_TRUE(next.cold);
  EXPECT_EQ(next.current, uint256(72));
  EXPECT_EQ(next.committed, uint256(72));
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
  auto s = st->AccessSlot(addr(1), 7);
  EXPECT_FALSE(s.cold);
  EXPECT_EQ(s.current, uint256(70));
  EXPECT_EQ(s.committed, uint256(70));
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
