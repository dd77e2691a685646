/*
 * Runs ProcessBeaconBlockRoot on in-memory states, once with the contract installed and once
 * without the header field or the code. The first case reads the contract's storage back, the
 * second compares state roots.
 */
#include "ethlib/core/system_calls.h"

#include <gtest/gtest.h>

#include "ethlib/common/hex.h"
#include "ethlib/state/trie_database.h"

namespace eth {
namespace {

TEST(SystemCallsTest, BeaconRootIsStoredUnderTheBlockTime) {
  ChainConfig config = ChainConfigForTestFork("Cancun").value();
  state::StateDB st(state::NewMemoryStateDatabase());
  st.SetCode(BeaconRootsAddress(), BeaconRootsCode());
  st.SetNonce(BeaconRootsAddress(), kBeaconRootsNonce);
  Header h;
  h.number = 5;
  h.time = 20000;
  h.gasLimit = 30'000'000;
  // Marking both end bytes makes a reversed or shifted root fail the comparison below.
  Hash root;
  root[0] = 0xbe;
  root[31] = 0xef;
  h.parentBeaconRoot = root;

  ProcessBeaconBlockRoot(config, h, st, nullptr);

  // Time 20000 gives slot 20000 - 2 * 8191 = 3618 for the timestamp, and the root sits 8191
  // further on, in slot 11809.
  const uint64_t slot = h.time % 8191;
  EXPECT_EQ(st.GetState(BeaconRootsAddress(), uint256(slot)), uint256(h.time));
  EXPECT_EQ(st.GetState(BeaconRootsAddress(), uint256(slot + 8191)),
            uint256::FromBigEndian(BytesView(root.data(), root.size())));
  EXPECT_FALSE(st.Exist(SystemAddress()));
}

TEST(SystemCallsTest, NothingHappensWithoutTheFieldOrTheContract) {
  ChainConfig config = ChainConfigForTestFork("Cancun").value();
  state::StateDB st(state::NewMemoryStateDatabase());
  const Hash empty = st.IntermediateRoot(true).value();
  Header h;
  h.time = 1;
  ProcessBeaconBlockRoot(config, h, st, nullptr);  // no parent beacon root: older header
  h.parentBeaconRoot = Hash();
  ProcessBeaconBlockRoot(config, h, st, nullptr);  // no code at the contract address
  EXPECT_EQ(st.IntermediateRoot(true).value(), empty);
}

}  // namespace
}  // namespace eth
