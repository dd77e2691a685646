/*
 * Converts withdrawals to and from RLP, singly and as lists, and derives the trie root over a
 * list. One encoder, AppendRLP, feeds both the list form and the trie leaves, so a change to its
 * field order must be mirrored in FromItem and changes the root as well.
 */
#include "ethlib/core/types/withdrawal.h"

#include "ethlib/core/types/rlp_fields.h"
#include "ethlib/trie/derive.h"

namespace eth {

void Withdrawal::AppendRLP(Bytes& out) const {
  Bytes p;
  rlp::AppendUint(p, index);
  rlp::AppendUint(p, validatorIndex);
  rlp::AppendBytes(p, address);
  rlp::AppendUint(p, amount);
  // The fields go to a scratch buffer first because the list header carries their total size.
  // Index 1, validator 2, an address and amount 3 take 1 + 1 + 21 + 1 = 24 bytes, so the header is
  // the single byte 0xd8.
  rlp::AppendHeader(out, p.size(), true);
  Append(out, p);
}

Result<Withdrawal> Withdrawal::FromItem(const rlp::Item& item) {
  TYPES_TRY(r, detail::FieldReader::Open(item, 4, "withdrawal"));
  TYPES_TRY(index, r.Uint64(0, "index"));
  TYPES_TRY(validator, r.Uint64(1, "validatorIndex"));
  TYPES_TRY(address, r.Address_(2, "address"));
  TYPES_TRY(amount, r.Uint64(3, "amount"));
  return Withdrawal{index, validator, address, amount};
}

void AppendWithdrawals(Bytes& out, const Withdrawals& ws) {
  Bytes p;
  for (const auto& w : ws) w.AppendRLP(p);
  rlp::AppendHeader(out, p.size(), true);
  Append(out, p);
}

Result<Withdrawals> DecodeWithdrawals(const rlp::Item& list) {
  if (!list.isList) return Err("rlp: expected list for withdrawals");
  auto items = rlp::ListItems(list);
  if (!items) return Err(items.error().message + " in withdrawals");
  Withdrawals ws;
  ws.reserve(items->size());
  for (const auto& it : *items) {
    auto w = Withdrawal::FromItem(it);
    if (!w) return std::unexpected(w.error());
    ws.push_back(*w);
  }
  return ws;
}

Hash DeriveWithdrawalsRoot(const Withdrawals& ws) {
  return trie::DeriveRoot(ws.size(), [&](size_t i, Bytes& out) { ws[i].AppendRLP(out); });
}

}  // namespace eth
