#include "ethlib/core/system_calls.h"

#include "ethlib/core/state_transition.h"
#include "ethlib/vm/evm.h"

namespace eth {

const Address& BeaconRootsAddress() {
  static const Address a = Address::FromHex("0x000F3df6D732807Ef1319fB7B8bB8522d0Beac02").value();
  return a;
}

const Address& SystemAddress() {
  static const Address a = Address::FromHex("0xfffffffffffffffffffffffffffffffffffffffe").value();
  return a;
}

void ProcessBeaconBlockRoot(const ChainConfig& config, const Header& header, state::StateDB& state,
                            vm::GetHashFunc getHash) {
  if (!header.parentBeaconRoot) return;
  vm::BlockContext bc = NewBlockContext(header, std::move(getHash));
  bc.chainId = config.chainId.value_or(uint256());
  vm::EVM evm(bc, vm::TxContext{SystemAddress(), uint256(), {}}, state,
              config.ForkAt(header.number, header.time));
  state.AddAddressToAccessList(BeaconRootsAddress());
  const Hash& root = *header.parentBeaconRoot;
  evm.Call(SystemAddress(), BeaconRootsAddress(), BytesView(root.data(), root.size()),
           kSystemCallGas, uint256());
  // The system address is touched by the zero-value transfer but must not come into being.
  state.Finalise(true);
}

}  // namespace eth
