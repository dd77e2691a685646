#pragma once
// The rule sets of the EVM in the order they were introduced. Each one contains the rules of all
// earlier ones, except that Petersburg withdraws the net gas metering of SSTORE that
// Constantinople introduced (Istanbul brings it back in the EIP-2200 form).

#include <cstdint>
#include <optional>
#include <string_view>

namespace eth::vm {

enum class Fork : uint8_t {
  Frontier,
  Homestead,       // EIP-2, EIP-7
  EIP150,          // gas repricing, the 63/64 rule
  EIP158,          // EIP-155/158/160/161/170
  Byzantium,       // REVERT, RETURNDATA*, STATICCALL, precompiles 5-8, status receipts
  Constantinople,  // shifts, EXTCODEHASH, CREATE2, net gas metering (EIP-1283)
  Petersburg,      // Constantinople without EIP-1283
  Istanbul,        // CHAINID, SELFBALANCE, EIP-1884/2028/2200, BLAKE2 F, cheaper alt_bn128
  Berlin,          // EIP-2929 warm/cold access, EIP-2930 access lists, EIP-2565 modexp pricing
  London,          // EIP-1559 base fee, BASEFEE, EIP-3529 refunds, EIP-3541 0xEF code
  Paris,           // the merge: PREVRANDAO, no block rewards
  Shanghai,        // PUSH0, warm coinbase, initcode limit and price
  Cancun,          // transient storage, MCOPY, blobs, SELFDESTRUCT only when created in the tx
};
inline constexpr int kForkCount = 13;

// The names the conformance suite uses for these rule sets.
std::string_view ForkName(Fork f);
std::optional<Fork> ParseForkName(std::string_view name);

inline bool HasNetGasMetering(Fork f) { return f == Fork::Constantinople || f >= Fork::Istanbul; }

}  // namespace eth::vm
