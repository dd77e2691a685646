#pragma once
// The chain rules: at which block (or, from Shanghai on, at which block time) each protocol
// upgrade takes effect, the chain identifier and the consensus engine. Every upgrade is one entry
// of kForkBlocks, so adding one is one line there plus one member here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/core/types/header_rules.h"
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
  std::optional<uint64_t> istanbulBlock;
  std::optional<uint64_t> muirGlacierBlock;
  std::optional<uint64_t> berlinBlock;
  std::optional<uint64_t> londonBlock;
  std::optional<uint64_t> arrowGlacierBlock;
  std::optional<uint64_t> grayGlacierBlock;
  std::optional<uint64_t> mergeNetsplitBlock;
  // The merge happens at this total difficulty; zero means a chain that starts merged.
  std::optional<uint256> terminalTotalDifficulty;
  bool terminalTotalDifficultyPassed = false;
  std::optional<uint64_t> shanghaiTime;  // block times, not numbers
  std::optional<uint64_t> cancunTime;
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
  bool IsIstanbul(uint64_t n) const { return active(istanbulBlock, n); }
  bool IsMuirGlacier(uint64_t n) const { return active(muirGlacierBlock, n); }
  bool IsArrowGlacier(uint64_t n) const { return active(arrowGlacierBlock, n); }
  bool IsGrayGlacier(uint64_t n) const { return active(grayGlacierBlock, n); }
  bool IsBerlin(uint64_t n) const { return active(berlinBlock, n); }
  bool IsLondon(uint64_t n) const { return active(londonBlock, n); }
  // The merge: from mergeNetsplitBlock, or from the start on a chain whose terminal total
  // difficulty is zero or declared passed.
  bool IsMerged(uint64_t n) const;
  bool IsShanghai(uint64_t n, uint64_t time) const { return IsLondon(n) && active(shanghaiTime, time); }
  bool IsCancun(uint64_t n, uint64_t time) const { return IsLondon(n) && active(cancunTime, time); }

  // The EVM rule set in force for the block with number n and time `time` (the latest upgrade
  // active there).
  vm::Fork ForkAt(uint64_t n, uint64_t time = 0) const;
  // The header fields and checks in force for the block with number n and time `time`.
  HeaderRules HeaderRulesAt(uint64_t n, uint64_t time) const {
    return {.london = IsLondon(n), .shanghai = IsShanghai(n, time), .cancun = IsCancun(n, time)};
  }

  // Parses the JSON chain configuration object. Unknown keys are ignored; null counts as absent.
  static Result<ChainConfig> FromJson(const nlohmann::json& j);
  nlohmann::json ToJson() const;

  // CheckCompatible reports the first upgrade whose block differs between this (stored) rule set
  // and `next` while the chain at height `head` has already passed it under either rule set.
  // Changing an upgrade that lies in the future is allowed. Time-activated upgrades are judged by
  // headTime.
  Status CheckCompatible(const ChainConfig& next, uint64_t head, uint64_t headTime = 0) const;

  bool operator==(const ChainConfig&) const = default;

 private:
  static bool active(const std::optional<uint64_t>& b, uint64_t n) { return b && *b <= n; }
};

// One upgrade: its JSON key, where its activation lives, whether that is a block time rather
// than a number, and the EVM rule set it starts (if any).
struct ForkBlockEntry {
  const char* key;
  std::optional<uint64_t> ChainConfig::*block;
  std::optional<vm::Fork> fork;
  bool byTime = false;
};
extern const std::array<ForkBlockEntry, 17> kForkBlocks;

// The chain rules the conformance suite means by a fork name ("Frontier", "Homestead", "EIP150",
// "EIP158", "Byzantium", "Constantinople", "ConstantinopleFix", "Istanbul", "Berlin", "London",
// "Paris" or "Merge", "Shanghai", "Cancun"): every listed upgrade at block (or time) 0.
Result<ChainConfig> ChainConfigForTestFork(std::string_view name);

}  // namespace eth
