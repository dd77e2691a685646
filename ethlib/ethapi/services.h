#pragma once
// The services of the API set, one factory per entry. GetAPIs puts them in serving order.

#include <memory>

#include "ethlib/ethapi/backend.h"
#include "ethlib/rpc/service.h"

namespace eth::ethapi {

using ServicePtr = std::shared_ptr<rpc::Service>;

// eth: general (gasPrice, protocolVersion, syncing, chainId, feeHistory, maxPriorityFeePerGas).
ServicePtr NewEthGeneralService(std::shared_ptr<Backend> b);
// eth: blocks and state (blockNumber, getBalance, blocks, uncles, code, storage, call,
// estimateGas, getBlockReceipts).
ServicePtr NewBlockChainService(std::shared_ptr<Backend> b);
// eth: transactions (lookups, counts, receipts, send, sign, pendingTransactions, resend).
ServicePtr NewTransactionService(std::shared_ptr<Backend> b);
// txpool: content, status, inspect.
ServicePtr NewTxPoolService(std::shared_ptr<Backend> b);
// debug public: getBlockRlp, printBlock, seedHash.
ServicePtr NewDebugPublicService(std::shared_ptr<Backend> b);
// debug private: chaindbProperty, chaindbCompact, setHead.
ServicePtr NewDebugPrivateService(std::shared_ptr<Backend> b);
// eth: accounts.
ServicePtr NewAccountsService(std::shared_ptr<Backend> b);
// personal: account management and signing.
ServicePtr NewPersonalService(std::shared_ptr<Backend> b);
// eth: node identity (etherbase, coinbase, hashrate) and the answers of a node without a miner
// (mining false).
ServicePtr NewIdentityService(std::shared_ptr<Backend> b);
// eth: the syncing subscription.
ServicePtr NewSyncService(std::shared_ptr<Backend> b);
// admin: exportChain, importChain.
ServicePtr NewAdminChainService(std::shared_ptr<Backend> b);
// debug public: dumpBlock.
ServicePtr NewDumpService(std::shared_ptr<Backend> b);
// debug private: tracing, preimage, getBadBlocks, storageRangeAt.
ServicePtr NewTracingService(std::shared_ptr<Backend> b);

}  // namespace eth::ethapi
