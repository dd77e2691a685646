/*
 * Answers JSON-RPC reads and transaction submissions by forwarding to the Ethereum service's chain
 * store, pool, oracle and account manager. Block lookups first settle the pending and latest tags,
 * then refuse other negative numbers, then ask the chain by height. GetReceipts fills a short list
 * of recent blocks under recentMu_; findRecent searches it for both GetReceipts and BlockByHash.
 * SendTx uses isOwnAccount to choose the pool's local or remote entry.
 */
#include "eth/api_backend.h"

#include <algorithm>

#include "eth/ethereum.h"
#include "ethlib/core/state_transition.h"

namespace orvane::ethservice {

using eth::ethapi::BlockNumber;
using eth::ethapi::kLatestBlockNumber;
using eth::ethapi::kPendingBlockNumber;

// The oracle is built over eth.BlockChain(), so the chain store must exist first; Ethereum::New
// makes this backend after it. Only a reference to the service is kept.
EthApiBackend::EthApiBackend(Ethereum& eth, std::shared_ptr<eth::ethapi::PendingProvider> provider,
                             OracleParams gpo, uint64_t gasCap, std::chrono::milliseconds evmTimeout)
    : eth_(eth), provider_(std::move(provider)), oracle_(eth.BlockChain(), gpo), gasCap_(gasCap), evmTimeout_(evmTimeout) {}

eth::uint256 EthApiBackend::SuggestPrice() { return oracle_.SuggestPrice(); }
eth::uint256 EthApiBackend::SuggestGasTipCap() { return oracle_.SuggestTipCap(); }
uint64_t EthApiBackend::ProtocolVersion() const { return kProtocolVersions.front(); }
const eth::ChainConfig& EthApiBackend::ChainConfig() const { return eth_.ChainConfig(); }
eth::db::KeyValueStore& EthApiBackend::ChainDb() { return eth_.ChainDb(); }
std::shared_ptr<eth::TypeMux> EthApiBackend::EventMux() { return eth_.EventMux(); }
std::shared_ptr<eth::accounts::Manager> EthApiBackend::AccountManager() { return eth_.AccountManager(); }
eth::Result<eth::Address> EthApiBackend::Etherbase() { return eth_.Etherbase(); }

eth::BlockChain& EthApiBackend::Chain() { return eth_.BlockChain(); }
eth::Block EthApiBackend::CurrentBlock() { return eth_.BlockChain().CurrentBlock(); }

std::optional<eth::Header> EthApiBackend::HeaderByNumber(BlockNumber number) {
  if (number == kPendingBlockNumber && provider_) return provider_->Pending().first.Header();
  if (number == kPendingBlockNumber || number == kLatestBlockNumber) return CurrentBlock().Header();
  // Must come before the cast below: a negative number turned into uint64_t would be an enormous
  // height.
  if (number < 0) return std::nullopt;
  return eth_.BlockChain().GetHeaderByNumber(uint64_t(number));
}

std::optional<eth::Block> EthApiBackend::BlockByNumber(BlockNumber number) {
  if (number == kPendingBlockNumber && provider_) return provider_->Pending().first;
  if (number == kPendingBlockNumber || number == kLatestBlockNumber) return CurrentBlock();
  if (number < 0) return std::nullopt;
  return eth_.BlockChain().GetBlockByNumber(uint64_t(number));
}

std::optional<eth::Block> EthApiBackend::BlockByHash(const eth::Hash& hash) {
  // A hit is copied out of the shared block without touching the chain store; a miss is not added
  // here, as only GetReceipts fills the list.
  if (auto recent = findRecent(hash)) return *recent->block;
  return eth_.BlockChain().GetBlockByHash(hash);
}

eth::Result<eth::ethapi::StateAndHeader> EthApiBackend::StateAndHeaderByNumber(BlockNumber number) {
  if (number == kPendingBlockNumber && provider_) {
    // Block and state come from one Pending() call, so the header describes the same block as the
    // state.
    auto [block, state] = provider_->Pending();
    return eth::ethapi::StateAndHeader{std::move(state), block.Header()};
  }
  std::optional<eth::Header> header;
  if (number == kPendingBlockNumber || number == kLatestBlockNumber) {
    header = CurrentBlock().Header();
  } else if (number >= 0) {
    header = eth_.BlockChain().GetHeaderByNumber(uint64_t(number));
  }
  // Reached for an unknown height or an unhandled negative tag. A known header whose state cannot
  // be opened is different: that returns the error from StateAt.
  if (!header) return eth::ethapi::StateAndHeader{};
  auto state = eth_.BlockChain().StateAt(header->root);
  if (!state) return std::unexpected(state.error());
  return eth::ethapi::StateAndHeader{std::move(*state), *header};
}

std::optional<eth::Receipts> EthApiBackend::GetReceipts(const eth::Hash& blockHash) {
  constexpr size_t kRecentBlocks = 8;
  if (auto recent = findRecent(blockHash)) return *recent->receipts;
  auto receipts = eth_.BlockChain().GetReceiptsByHash(blockHash);
  auto block = eth_.BlockChain().GetBlockByHash(blockHash);
  // An entry needs both parts, so receipts found without their block are returned but not
  // remembered.
  if (!receipts || !block) return receipts;
  // Locked only for the insert, so the chain reads above do not hold up other callers. Two callers
  // missing on one hash may both add it; the entries are equal and findRecent takes the first.
  std::lock_guard lock(recentMu_);
  recent_.push_front({blockHash, std::make_shared<const eth::Block>(std::move(*block)),
                      std::make_shared<const eth::Receipts>(*receipts)});
  // Each call adds one entry, so one removal keeps the bound: a ninth entry pushes out the oldest.
  if (recent_.size() > kRecentBlocks) recent_.pop_back();
  return receipts;
}

// Returns a copy of the entry, whose shared pointers keep the block and receipts alive after the
// lock is released, even if the entry is then dropped.
std::optional<EthApiBackend::RecentBlock> EthApiBackend::findRecent(const eth::Hash& hash) {
  std::lock_guard lock(recentMu_);
  for (const auto& r : recent_) {
    if (r.hash == hash) return r;
  }
  return std::nullopt;
}

// The total difficulty is looked up by hash and height together, so the header is read first to
// learn the height.
std::optional<eth::uint256> EthApiBackend::GetTd(const eth::Hash& blockHash) {
  auto header = eth_.BlockChain().GetHeaderByHash(blockHash);
  if (!header) return std::nullopt;
  return eth_.BlockChain().GetTd(blockHash, header->number);
}

bool EthApiBackend::isOwnAccount(const eth::Transaction& tx) {
  auto manager = eth_.AccountManager();
  if (!manager) return false;
  const auto head = CurrentBlock().Number();
  // The signer follows the rules of the next block, the earliest that could include the
  // transaction: with the head at 99, those of block 100. If no sender can be recovered, the
  // transaction counts as foreign and goes to AddRemote.
  auto from = eth::MakeSigner(eth_.ChainConfig(), head + 1).Sender(tx);
  if (!from) return false;
  const auto own = manager->Accounts();
  return std::find(own.begin(), own.end(), *from) != own.end();
}

eth::Status EthApiBackend::SendTx(const eth::Transaction& tx) {
  // Transactions from the node's own accounts are local: exempt from the price limit and from
  // eviction, and journalled across restarts.
  auto r = isOwnAccount(tx) ? eth_.TxPool().AddLocal(tx) : eth_.TxPool().AddRemote(tx);
  if (!r) return std::unexpected(r.error().AsError());
  return {};
}

// Flattens the pool's pending lists account by account, keeping each account's own order; queued
// transactions are left out.
std::vector<eth::Transaction> EthApiBackend::GetPoolTransactions() {
  std::vector<eth::Transaction> out;
  for (const auto& [addr, txs] : eth_.TxPool().Pending()) {
    for (const auto& tx : txs) out.push_back(*tx);
  }
  return out;
}

std::optional<eth::Transaction> EthApiBackend::GetPoolTransaction(const eth::Hash& hash) {
  return eth_.TxPool().Get(hash);
}

uint64_t EthApiBackend::GetPoolNonce(const eth::Address& addr) { return eth_.TxPool().PendingNonce(addr); }

eth::ethapi::PoolStats EthApiBackend::Stats() {
  auto s = eth_.TxPool().Stats();
  return {s.pending, s.queued};
}

eth::ethapi::PoolContent EthApiBackend::TxPoolContent() {
  auto c = eth_.TxPool().GetContent();
  return {std::move(c.pending), std::move(c.queued)};
}

}  // namespace orvane::ethservice
