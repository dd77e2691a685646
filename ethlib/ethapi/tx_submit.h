#pragma once
// Turning transaction arguments into signed transactions with the node's accounts, and handing
// transactions to the pool. Shared by the eth and personal namespaces.

#include <optional>
#include <string_view>

#include "ethlib/ethapi/args.h"

namespace eth::ethapi {

// SetDefaults fills what the caller left out: nonce (the pool's next nonce for the sender), gas
// price (the oracle's suggestion) and gas (an estimate against "pending").
RpcResult<void> SetDefaults(Backend& b, TransactionArgs& args);

// ToTransaction builds the unsigned transaction of complete arguments.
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
