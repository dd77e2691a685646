#pragma once
// Turning transaction arguments into signed transactions with the node's accounts, and handing
// transactions to the pool. Shared by the eth and personal namespaces.

#include <optional>
#include <string_view>

#include "ethlib/ethapi/args.h"

namespace eth::ethapi {

// SetDefaults fills what the caller left out: nonce (the pool's next nonce for the sender), the
// price (before London the oracle's gas price; from it the fee caps: the oracle's tip and twice
// the base fee plus the tip, unless a legacy gasPrice was given), the chain id, and gas (an
// estimate against "pending").
RpcResult<void> SetDefaults(Backend& b, TransactionArgs& args);

// ToTransaction builds the unsigned transaction of complete arguments: a fee-market one with fee
// caps, an access-list one with an access list, else legacy.
Transaction ToTransaction(const TransactionArgs& args);

// SignWithAccount signs with the wallet holding from: unlocked, or with passphrase when given.
RpcResult<Transaction> SignWithAccount(Backend& b, const Address& from, const Transaction& tx,
                                       const std::optional<std::string>& passphrase);

// SubmitTransaction adds tx to the pool and answers its hash (or the pool's refusal, -32000).
RpcResult<json> SubmitTransaction(Backend& b, const Transaction& tx);

// SignedMessageHash: Keccak256("\x19Ethereum Signed Message:\n" + len(data) + data).
Hash SignedMessageHash(BytesView data);

// SignMessage signs data under the signed-message prefix; v is 27 or 28.
RpcResult<Bytes> SignMessage(Backend& b, const Address& addr, const Bytes& data,
                             const std::optional<std::string>& passphrase);

}  // namespace eth::ethapi
