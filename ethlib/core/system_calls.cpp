/*
 * Stores a block's parent beacon root by running the EIP-4788 contract's own code in an EVM
 * instead of writing its storage slots directly. The accessors parse their hex once, on first use,
 * and return references that stay valid from then on. ProcessBeaconBlockRoot builds the block
 * context, makes the call as the system address and then finalises the state.
 */
#include "ethlib/core/system_calls.h"

#include "ethlib/common/hex.h"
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

const Bytes& BeaconRootsCode() {
  static const Bytes code =
      FromHex("3373fffffffffffffffffffffffffffffffffffffffe14604d57602036146024575f5ffd5b5f35801560495762"
              "001fff810690815414603c575f5ffd5b62001fff01545f5260205ff35b5f5ffd5b62001fff42064281555f3590"
              "62001fff015500")
          .value();
  return code;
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
  // The calldata is the bare root with no selector, and the timestamp it is filed under comes from
  // the block context.
  evm.Call(SystemAddress(), BeaconRootsAddress(), BytesView(root.data(), root.size()),
           kSystemCallGas, uint256());
  // The system address is touched by the zero-value transfer but must not come into being.
  state.Finalise(true);
}

}  // namespace eth
