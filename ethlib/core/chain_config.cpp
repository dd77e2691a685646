/*
 * Holds a chain's upgrade schedule and answers which EVM rule set applies to a block. A single
 * table ties each upgrade's JSON key to its field and, where there is one, its EVM fork, and the
 * fork lookup, JSON reading and writing, compatibility check and test configurations all walk it.
 * Parsing stops at the first bad value and returns an error, while absent or null keys leave
 * defaults in place. The compatibility check compares a stored configuration with a new one
 * against the current head.
 */
#include "ethlib/core/chain_config.h"

namespace eth {

// Entries with nullopt schedule a change that selects no EVM fork, so ForkAt ignores them. The
// trailing true marks entries compared with a block's timestamp instead of its number.
const std::array<ForkBlockEntry, 17> kForkBlocks = {{
    {"homesteadBlock", &ChainConfig::homesteadBlock, vm::Fork::Homestead},
    {"daoForkBlock", &ChainConfig::daoForkBlock, std::nullopt},
    {"eip150Block", &ChainConfig::eip150Block, vm::Fork::EIP150},
    {"eip155Block", &ChainConfig::eip155Block, std::nullopt},
    {"eip158Block", &ChainConfig::eip158Block, vm::Fork::EIP158},
    {"metropolisBlock", &ChainConfig::byzantiumBlock, vm::Fork::Byzantium},
    {"constantinopleBlock", &ChainConfig::constantinopleBlock, vm::Fork::Constantinople},
    {"petersburgBlock", &ChainConfig::petersburgBlock, vm::Fork::Petersburg},
    {"istanbulBlock", &ChainConfig::istanbulBlock, vm::Fork::Istanbul},
    {"muirGlacierBlock", &ChainConfig::muirGlacierBlock, std::nullopt},
    {"berlinBlock", &ChainConfig::berlinBlock, vm::Fork::Berlin},
    {"londonBlock", &ChainConfig::londonBlock, vm::Fork::London},
    {"arrowGlacierBlock", &ChainConfig::arrowGlacierBlock, std::nullopt},
    {"grayGlacierBlock", &ChainConfig::grayGlacierBlock, std::nullopt},
    {"mergeNetsplitBlock", &ChainConfig::mergeNetsplitBlock, vm::Fork::Paris},
    {"shanghaiTime", &ChainConfig::shanghaiTime, vm::Fork::Shanghai, true},
    {"cancunTime", &ChainConfig::cancunTime, vm::Fork::Cancun, true},
}};

// A terminal difficulty of zero means merged from the first block. A non-zero one proves nothing
// here, because a block number does not reveal the total difficulty reached; then the block entry
// or the passed flag must decide.
bool ChainConfig::IsMerged(uint64_t n) const {
  if (active(mergeNetsplitBlock, n)) return true;
  return terminalTotalDifficultyPassed ||
         (terminalTotalDifficulty && terminalTotalDifficulty->IsZero());
}

// Takes the highest active fork rather than the last one in the table, so the result depends on
// the order of the vm::Fork enumerators, not on table order.
vm::Fork ChainConfig::ForkAt(uint64_t n, uint64_t time) const {
  vm::Fork f = vm::Fork::Frontier;
  for (const auto& e : kForkBlocks)
    if (e.fork && active(this->*e.block, e.byTime ? time : n) && *e.fork > f) f = *e.fork;
  // The merge is reached by total difficulty as well as by block.
  if (f >= vm::Fork::London && f < vm::Fork::Paris && IsMerged(n)) f = vm::Fork::Paris;
  return f;
}

namespace {

// Reads an integer that must be a JSON number (not a quoted string).
Result<uint64_t> readBlock(const nlohmann::json& v, const char* key) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  // nlohmann parses non-negative literals as unsigned, but a value built in C++ from a signed int
  // is stored as signed and lands here.
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return uint64_t(v.get<int64_t>());
  return Err(std::string("invalid value for \"") + key + "\": want a non-negative integer");
}

// An explicit null counts as absent. The returned pointer refers into obj, so it must not outlive
// it.
const nlohmann::json* find(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

// A big number given as a JSON integer, an exact floating literal, or a decimal or 0x-hex string.
Result<uint256> readBig(const nlohmann::json& v, const char* key) {
  if (v.is_number_unsigned()) return uint256(v.get<uint64_t>());
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return uint256(uint64_t(v.get<int64_t>()));
  if (v.is_string()) {
    auto r = uint256::FromString(v.get<std::string>());
    if (r) return r;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The bound is 2^64 and must be tested before the cast, since converting an out-of-range
    // double to uint64_t is undefined. The round trip rejects fractions: 1.5 becomes 1, which
    // differs, while 1e3 gives 1000.
    if (d >= 0 && d < 1.8446744073709552e19 && d == double(uint64_t(d))) return uint256(uint64_t(d));
  }
  return Err(std::string("invalid value for \"") + key + "\": want a non-negative integer");
}

// Stricter than readBig: a quoted string is refused.
Result<uint256> readChainId(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return uint256(v.get<uint64_t>());
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return uint256(uint64_t(v.get<int64_t>()));
  if (v.is_number_float()) {
    // Large identifiers arrive as floating literals from some writers; accept exact integers.
    double d = v.get<double>();
    if (d >= 0 && d < 1.8446744073709552e19 && d == double(uint64_t(d))) return uint256(uint64_t(d));
  }
  return Err("invalid value for \"chainId\": want a non-negative integer");
}

}  // namespace

Result<ChainConfig> ChainConfig::FromJson(const nlohmann::json& j) {
  if (!j.is_object()) return Err("chain configuration must be a JSON object");
  ChainConfig c;
  if (auto* v = find(j, "chainId")) {
    auto id = readChainId(*v);
    if (!id) return std::unexpected(id.error());
    c.chainId = *id;
  }
  for (const auto& e : kForkBlocks) {
    if (auto* v = find(j, e.key)) {
      auto b = readBlock(*v, e.key);
      if (!b) return std::unexpected(b.error());
      c.*e.block = *b;
    }
  }
  // "byzantiumBlock" names the same upgrade as "metropolisBlock"; the latter wins when both appear.
  if (!c.byzantiumBlock) {
    // Consulted only when the table loop left the field unset, so a malformed value here goes
    // unnoticed if "metropolisBlock" was given.
    if (auto* v = find(j, "byzantiumBlock")) {
      auto b = readBlock(*v, "byzantiumBlock");
      if (!b) return std::unexpected(b.error());
      c.byzantiumBlock = *b;
    }
  }
  if (auto* v = find(j, "daoForkSupport")) {
    if (!v->is_boolean()) return Err("invalid value for \"daoForkSupport\": want true or false");
    c.daoForkSupport = v->get<bool>();
  }
  if (auto* v = find(j, "eip150Hash")) {
    if (!v->is_string()) return Err("invalid value for \"eip150Hash\": want a hash string");
    auto h = Hash::FromHex(v->get<std::string>());
    if (!h) return Err("invalid value for \"eip150Hash\": " + h.error().message);
    c.eip150Hash = *h;
  }
  if (auto* v = find(j, "terminalTotalDifficulty")) {
    auto ttd = readBig(*v, "terminalTotalDifficulty");
    if (!ttd) return std::unexpected(ttd.error());
    c.terminalTotalDifficulty = *ttd;
  }
  if (auto* v = find(j, "terminalTotalDifficultyPassed")) {
    if (!v->is_boolean())
      return Err("invalid value for \"terminalTotalDifficultyPassed\": want true or false");
    c.terminalTotalDifficultyPassed = v->get<bool>();
  }
  // Only presence counts; the content is not read, and ToJson writes an empty object.
  if (find(j, "ethash")) c.ethash = true;
  if (auto* v = find(j, "clique")) {
    if (!v->is_object()) return Err("invalid value for \"clique\": want an object");
    // A missing period or epoch keeps the default of CliqueConfig.
    CliqueConfig cc;
    if (auto* p = find(*v, "period")) {
      auto b = readBlock(*p, "period");
      if (!b) return std::unexpected(b.error());
      cc.period = *b;
    }
    if (auto* p = find(*v, "epoch")) {
      auto b = readBlock(*p, "epoch");
      if (!b) return std::unexpected(b.error());
      cc.epoch = *b;
    }
    c.clique = cc;
  }
  return c;
}

nlohmann::json ChainConfig::ToJson() const {
  nlohmann::json j = nlohmann::json::object();
  if (chainId) {
    if (chainId->FitsUint64())
      j["chainId"] = chainId->Low64();
    else
      j["chainId"] = nlohmann::json::parse(chainId->ToDecimal());
  }
  // Tests whether the optional is set, not its value, so a fork at block 0 is still written.
  // Byzantium goes out as "metropolisBlock".
  for (const auto& e : kForkBlocks)
    if (this->*e.block) j[e.key] = *(this->*e.block);
  // With a DAO block set, an explicit false is written too, recording that the chain opposes the
  // fork.
  if (daoForkBlock || daoForkSupport) j["daoForkSupport"] = daoForkSupport;
  if (!eip150Hash.IsZero()) j["eip150Hash"] = eip150Hash.HexPrefixed();
  if (terminalTotalDifficulty) {
    if (terminalTotalDifficulty->FitsUint64())
      j["terminalTotalDifficulty"] = terminalTotalDifficulty->Low64();
    else  // beyond what JSON readers keep exactly as a number
      j["terminalTotalDifficulty"] = terminalTotalDifficulty->ToDecimal();
  }
  if (terminalTotalDifficultyPassed) j["terminalTotalDifficultyPassed"] = true;
  if (ethash) j["ethash"] = nlohmann::json::object();
  if (clique) j["clique"] = {{"period", clique->period}, {"epoch", clique->epoch}};
  return j;
}

namespace {
std::string blockText(const std::optional<uint64_t>& b) {
  return b ? std::to_string(*b) : std::string("nil");
}
}  // namespace

Status ChainConfig::CheckCompatible(const ChainConfig& next, uint64_t head, uint64_t headTime) const {
  // A change is incompatible when either the old or the new block is already behind the head.
  for (const auto& e : kForkBlocks) {
    const auto& a = this->*e.block;
    const auto& b = next.*e.block;
    if (a == b) continue;
    const uint64_t at = e.byTime ? headTime : head;
    // Rescheduling an upgrade still ahead is allowed: at head 100, moving a block from 200 to 300
    // passes. Otherwise the rewind target is one below the earlier of the two, with an unset value
    // counting as UINT64_MAX: have 100, want 50 gives 49. A minimum of 0 stays 0 instead of
    // wrapping around.
    if (active(a, at) || active(b, at)) {
      return Err(std::string("mismatching ") + e.key + " in database (have " + blockText(a) +
                 ", want " + blockText(b) + ", rewindto " +
                 std::to_string(std::min(a.value_or(UINT64_MAX), b.value_or(UINT64_MAX)) == 0
                                    ? 0
                                    : std::min(a.value_or(UINT64_MAX), b.value_or(UINT64_MAX)) - 1) +
                 ")");
    }
  }
  // Checking only this side's DAO block is enough: the loop has already returned if the two differ
  // and either is active. The same holds for the EIP-158 test below.
  if (daoForkSupport != next.daoForkSupport && active(daoForkBlock, head))
    return Err("mismatching DAO fork support flag in database");
  if (IsEIP158(head) && chainId != next.chainId)
    return Err("mismatching EIP-155 chain ID in database");
  return {};
}

// Activates every table fork up to the named one from block or time 0 and leaves later ones unset.
// "Byzantium" sets homestead, EIP-150, EIP-158 and Byzantium to 0, plus EIP-155 through the extra
// step below.
Result<ChainConfig> ChainConfigForTestFork(std::string_view name) {
  auto f = vm::ParseForkName(name);
  if (!f) return Err("unsupported fork \"" + std::string(name) + "\"");
  ChainConfig c;
  c.chainId = uint256(1);
  for (const auto& e : kForkBlocks) {
    if (!e.fork) continue;
    if (*e.fork <= *f) c.*e.block = 0;
  }
  // EIP-155 has no EVM fork in the table, so the loop skips it and it is switched on together with
  // EIP-158.
  if (*f >= vm::Fork::EIP158) c.eip155Block = 0;
  // A present zero, unlike an unset value, makes IsMerged true for every block.
  if (*f >= vm::Fork::Paris) c.terminalTotalDifficulty = uint256();
  return c;
}

}  // namespace eth
