#include "ethlib/core/system_calls.h"

#include <gtest/gtest.h>

#include "ethlib/common/hex.h"
#include "ethlib/state/trie_database.h"

namespace eth {
namespace {

// The beacon-roots contract as deployed by EIP-4788: a ring of 8191 timestamps and roots.
constexpr const char* kBeaconRootsCode =
    "3373fffffffffffffffffffffffffffffffffffffffe14604d57602036146024575f5ffd5b5f35801560495762"
    "001fff810690815414603c575f5ffd5b62001fff01545f5260205ff35b5f5ffd5b62001fff42064281555f3590"
    "62001fff015500";

TEST(SystemCallsTest, BeaconRootIsStoredUnderTheBlockTime) {
  ChainConfig config = ChainConfigForTestFork("Cancun").value();
  state::StateDB st(state::NewMemoryStateDatabase());
  st.SetCode(BeaconRootsAddress(), FromHex(kBeaconRootsCode).value());
  st.SetNonce(BeaconRootsAddress(), 1);
  Header h;
  h.number = 5;
  h.time = 20000;
  h.gasLimit = 30'000'000;
  Hash root;
  root[0] = 0xbe;
  root[31] = 0xef;
  h.parentBeaconRoot = root;

  ProcessBeaconBlockRoot(config, h, st, nullptr);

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
