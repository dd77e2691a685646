#pragma once
// The chain rules: at which block each protocol upgrade takes effect, the chain identifier and
// the consensus engine. Every upgrade is one entry of kForkBlocks, so adding one is one line here
// plus one member.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/vm/fork.h"

namespace eth {

struct CliqueConfig {
  uint64_t period = 0;  // seconds between blocks
  uint64_t epoch = 0;   // blocks between checkpoints
  bool operator==(const CliqueConfig&) const = default;
};

struct ChainConfig {
  std::optional<uint256> chainId;
  std::optional<uint64_t> homesteadBlock;
  std::optional<uint64_t> daoForkBlock;
  bool daoForkSupport = false;
  std::optional<uint64_t> eip150Block;
  Hash eip150Hash;
  std::optional<uint64_t> eip155Block;
  std::optional<uint64_t> eip158Block;
  std::optional<uint64_t> byzantiumBlock;  // "metropolisBlock", also read as "byzantiumBlock"
  std::optional<uint64_t> constantinopleBlock;
  std::optional<uint64_t> petersburgBlock;
  bool ethash = false;
  std::optional<CliqueConfig> clique;

  bool IsHomestead(uint64_t n) const { return active(homesteadBlock, n); }
  bool IsDAOFork(uint64_t n) const { return active(daoForkBlock, n); }
  bool IsEIP150(uint64_t n) const { return active(eip150Block, n); }
  bool IsEIP155(uint64_t n) const { return active(eip155Block, n); }
  bool IsEIP158(uint64_t n) const { return active(eip158Block, n); }
  bool IsByzantium(uint64_t n) const { return active(byzantiumBlock, n); }
  bool IsConstantinople(uint64_t n) const { return active(constantinopleBlock, n); }
  bool IsPetersburg(uint64_t n) const { return active(petersburgBlock, n); }

  // The EVM rule set in force at block n (the latest upgrade active there).
  vm::Fork ForkAt(uint64_t n) const;

  // Parses the JSON chain configuration object. Unknown keys are ignored; null counts as absent.
  static Result<ChainConfig> FromJson(const nlohmann::json& j);
  nlohmann::json ToJson() const;

  // CheckCompatible reports the first upgrade whose block differs between this (stored) rule set
  // and `next` while the chain at height `head` has already passed it under either rule set.
  // Changing an upgrade that lies in the future is allowed.
  Status CheckCompatible(const ChainConfig& next, uint64_t head) const;

  bool operator==(const ChainConfig&) const = default;

 private:
  static bool active(const std::optional<uint64_t>& b, uint64_t n) { return b && *b <= n; }
};

// One upgrade: its JSON key, where its block lives, and the EVM rule set it starts (if any).
struct ForkBlockEntry {
  const char* key;
  std::optional<uint64_t> ChainConfig::*block;
  std::optional<vm::Fork> fork;
};
extern const std::array<ForkBlockEntry, 8> kForkBlocks;

// The chain rules the conformance suite means by a fork name ("Frontier", "Homestead", "EIP150",
// "EIP158", "Byzantium", "Constantinople", "ConstantinopleFix"): every listed upgrade at block 0.
Result<ChainConfig> ChainConfigForTestFork(std::string_view name);

}  // namespace eth
