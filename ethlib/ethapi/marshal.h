#pragma once
// The JSON shapes clients expect for headers, blocks, transactions, receipts and logs:
// quantities and data as 0x hex, null for what is not known (a pending block's hash, a
// transaction's block before inclusion, a receipt's contract address for a call).

#include <optional>

#include "ethlib/common/uint256.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/types/block.h"
#include "ethlib/core/types/log.h"
#include "ethlib/core/types/receipt.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/rpc/errors.h"

namespace eth::ethapi {

using rpc::json;

// Where a transaction sits: absent for one still in the pool. baseFee is the block's (London
// on): a mined fee-market transaction reports the price it paid as its gasPrice.
struct TxPosition {
  Hash blockHash;
  uint64_t blockNumber = 0;
  uint64_t index = 0;
  std::optional<uint256> baseFee;
};

// MarshalHeader: the fields of every header, and those later rule sets add (baseFeePerGas,
// withdrawalsRoot, blobGasUsed, excessBlobGas, parentBeaconBlockRoot) when the header has them.
json MarshalHeader(const Header& h);
// MarshalBlock: the header fields, size, transactions (full objects when fullTx, else hashes),
// uncle hashes, withdrawals when the block carries them, and totalDifficulty when td is known. A pending block has null hash, nonce and
// miner.
json MarshalBlock(const Block& b, bool fullTx, const std::optional<uint256>& td, bool pending = false);
// MarshalTransaction: the fields of the transaction's envelope type (chainId, accessList, fee
// caps, blob fields), v with yParity for typed ones, and gasPrice as the price paid once mined.
json MarshalTransaction(const Transaction& tx, const std::optional<TxPosition>& pos);
// MarshalReceipt: receipt of the index-th transaction of block; status from Byzantium on, the
// post-state root before; the envelope type, the price paid per gas, and for blob transactions
// the blob gas used and its price.
json MarshalReceipt(const Block& block, const Receipt& r, uint64_t index, const ChainConfig& config);
json MarshalAccessList(const AccessList& al);
json MarshalLog(const Log& l);
json MarshalLogs(const std::vector<Log>& logs);
// MarshalLogsText writes the same list as JSON text directly, without a tree (answers of
// thousands of logs).
std::string MarshalLogsText(const std::vector<Log>& logs);

// TxSender recovers the sender under the transaction's own signing rule (zero when unsigned).
Address TxSender(const Transaction& tx);

}  // namespace eth::ethapi
