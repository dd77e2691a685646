// debug: block inspection (public) and chain database control (private).

#include "ethlib/crypto/keccak.h"
#include "ethlib/ethapi/binder.h"
#include "ethlib/ethapi/services.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {
namespace {

// The proof-of-work epochs are 30000 blocks; each epoch's seed is Keccak256 of the previous one,
// starting from 32 zero bytes.
constexpr uint64_t kEpochLength = 30000;
// Bounds the hashing in seedHash to 2047 rounds; block numbers from 2048 * 30000 = 61440000 on are
// refused.
constexpr uint64_t kMaxEpoch = 2048;

// Turns a missing block into an RPC error, so the methods below answer with an error where the eth
// lookups answer null.
RpcResult<Block> blockNumbered(Backend& b, uint64_t n) {
  auto block = b.BlockByNumber(BlockNumber(n));
  if (!block) return rpc::RpcErr("block #" + std::to_string(n) + " not found");
  return std::move(*block);
}

// Builds a text dump for people to read: size and hash, the header fields one per line, then the
// transactions and the uncle hashes. The tabs and the final brace are part of the text a client
// receives.
std::string describe(const Block& block) {
  const Header& h = block.Header();
  std::string out = "Block(#" + std::to_string(block.Number()) + "): Size: " + std::to_string(block.Size()) +
                    " bytes {\nHeader(" + block.Hash().HexPrefixed() + "):\n[\n";
  out += "\tParentHash:\t" + h.parentHash.HexPrefixed() + "\n\tUncleHash:\t" + h.uncleHash.HexPrefixed() +
         "\n\tCoinbase:\t" + h.coinbase.HexPrefixed() + "\n\tRoot:\t\t" + h.root.HexPrefixed() +
         "\n\tTxSha\t\t" + h.txHash.HexPrefixed() + "\n\tReceiptSha:\t" + h.receiptHash.HexPrefixed() +
         "\n\tDifficulty:\t" + h.difficulty.ToDecimal() + "\n\tNumber:\t\t" + std::to_string(h.number) +
         "\n\tGasLimit:\t" + std::to_string(h.gasLimit) + "\n\tGasUsed:\t" + std::to_string(h.gasUsed) +
         "\n\tTime:\t\t" + std::to_string(h.time) + "\n\tExtra:\t\t" + rpc::EncodeData(h.extra) +
         "\n\tMixDigest:\t" + h.mixDigest.HexPrefixed() + "\n\tNonce:\t\t" + h.nonce.HexPrefixed() + "\n]\n";
  out += "Transactions:\n";
  for (const auto& tx : block.Transactions()) out += tx->String() + "\n";
  out += "Uncles:\n";
  for (const auto& u : block.Uncles()) out += u.Hash().HexPrefixed() + "\n";
  return out + "}\n";
}

}  // namespace

// Each handler captures the shared pointer by value, so the backend lives as long as the service
// does.
ServicePtr NewDebugPublicService(std::shared_ptr<Backend> b) {
  auto s = std::make_shared<rpc::Service>();
  Method(*s, "getBlockRlp", [b](uint64_t n) -> RpcResult<json> {
    auto block = blockNumbered(*b, n);
    if (!block) return std::unexpected(block.error());
    return rpc::EncodeData(block->Encode());
  });
  Method(*s, "printBlock", [b](uint64_t n) -> RpcResult<json> {
    auto block = blockNumbered(*b, n);
    if (!block) return std::unexpected(block.error());
    return describe(*block);
  });
  // The block has to exist even though its contents are not used; only its number picks the epoch.
  Method(*s, "seedHash", [b](uint64_t n) -> RpcResult<json> {
    auto block = blockNumbered(*b, n);
    if (!block) return std::unexpected(block.error());
    uint64_t epoch = n / kEpochLength;
    if (epoch >= kMaxEpoch) return rpc::RpcErr("block number beyond the last proof-of-work epoch");
    Hash seed;
    // The seed is chained, so epoch k takes k hashes: block 65000 is in epoch 65000 / 30000 = 2
    // and hashes twice, while blocks 0 to 29999 return the starting value unhashed.
    for (uint64_t i = 0; i < epoch; ++i) seed = Keccak256(seed);
    return seed.HexPrefixed();
  });
  return s;
}

ServicePtr NewDebugPrivateService(std::shared_ptr<Backend> b) {
  auto s = std::make_shared<rpc::Service>();
  // Answers every property name with an error that repeats the name, so a caller can tell this
  // from an unknown method.
  Method(*s, "chaindbProperty", [](std::string property) -> RpcResult<json> {
    return rpc::RpcErr("property " + property + " is not available from this database");
  });
  // The store compacts itself in the background; an explicit request has nothing more to do.
  Method(*s, "chaindbCompact", []() -> RpcResult<json> { return nullptr; });
  // Unlike the read methods of the public service, this acts on the backend's own chain. Success
  // is answered with null, and a refusal carries the chain's message.
  Method(*s, "setHead", [b](uint64_t n) -> RpcResult<json> {
    if (auto st = b->Chain().SetHead(n); !st) return rpc::RpcErr(st.error().message);
    return nullptr;
  });
  return s;
}

}  // namespace eth::ethapi
