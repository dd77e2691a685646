#pragma once
// Withdrawal: a validator withdrawal pushed into the execution layer (EIP-4895), RLP
//   [index, validatorIndex, address, amount]
// with the amount in gwei. Blocks from Shanghai on carry a list of them in their body (empty on
// this chain, which has no beacon chain) and its trie root in the header.

#include <cstdint>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/rlp/rlp.h"

namespace eth {

struct Withdrawal {
  uint64_t index = 0;
  uint64_t validatorIndex = 0;
  Address address;
  uint64_t amount = 0;  // gwei

  void AppendRLP(Bytes& out) const;
  static Result<Withdrawal> FromItem(const rlp::Item& item);

  bool operator==(const Withdrawal&) const = default;
};

using Withdrawals = std::vector<Withdrawal>;

void AppendWithdrawals(Bytes& out, const Withdrawals& ws);
Result<Withdrawals> DecodeWithdrawals(const rlp::Item& list);
// DeriveWithdrawalsRoot is the root of the trie keyed by RLP(index in the list).
Hash DeriveWithdrawalsRoot(const Withdrawals& ws);

}  // namespace eth
