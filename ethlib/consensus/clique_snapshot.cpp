/*
 * Holds the signer set with its open votes and moves it forward one header at a time. applyOne
 * enforces the signing window, records the header's vote through cast and uncast, and changes the
 * set once a majority agrees. The list of votes and the per-account tally describe the same facts
 * and must change together. The rest turns the state into JSON and back, and keeps it in the
 * database under the block hash.
 */
#include "ethlib/consensus/clique_snapshot.h"

#include <algorithm>
#include <string_view>

#include "ethlib/common/hex_json.h"

namespace eth::consensus {

namespace {
constexpr std::string_view kSnapshotPrefix = "clique-";

// The key is the prefix followed by the raw hash bytes, not hex. Keying by hash keeps snapshots of
// competing blocks at one height apart.
Bytes snapshotKey(const Hash& hash) {
  Bytes key;
  key.reserve(kSnapshotPrefix.size() + Hash::kSize);
  key.insert(key.end(), kSnapshotPrefix.begin(), kSnapshotPrefix.end());
  key.insert(key.end(), hash.begin(), hash.end());
  return key;
}
}  // namespace

CliqueSnapshot::CliqueSnapshot(CliqueConfig config, uint64_t number, const Hash& hash,
                               const std::vector<Address>& signers)
    : config_(config), number_(number), hash_(hash), signers_(signers.begin(), signers.end()) {}

bool CliqueSnapshot::InTurn(uint64_t number, const Address& signer) const {
  if (signers_.empty()) return false;
  auto it = signers_.find(signer);
  if (it == signers_.end()) return false;
  // A signer's turn is its position in the set's own order, so adding or dropping a signer can
  // shift the turns of others.
  const auto index = uint64_t(std::distance(signers_.begin(), it));
  return number % signers_.size() == index;
}

bool CliqueSnapshot::RecentlySigned(uint64_t number, const Address& signer) const {
  // With five signers the limit is 3: at block 10 a signature at 8 or 9 blocks the signer, while
  // one at 7 does not. While number is below the limit the subtraction would wrap, so each
  // recorded signature blocks.
  const uint64_t limit = signers_.size() / 2 + 1;
  for (const auto& [seen, recent] : recents_) {
    // A signature at `seen` blocks this signer until it falls out of the window.
    if (recent == signer && (number < limit || seen > number - limit)) return true;
  }
  return false;
}

// A vote counts only if it would change something: adding a non-signer or dropping a signer.
bool CliqueSnapshot::validVote(const Address& address, bool authorize) const {
  const bool signer = signers_.contains(address);
  return (signer && !authorize) || (!signer && authorize);
}

bool CliqueSnapshot::cast(const Address& address, bool authorize) {
  if (!validVote(address, authorize)) return false;
  // A tally that exists already has the same direction: validVote allows just one while membership
  // stands, and applyOne removes the tally when membership changes.
  auto [it, fresh] = tally_.try_emplace(address, CliqueTally{authorize, 1});
  if (!fresh) ++it->second.votes;
  return true;
}

bool CliqueSnapshot::uncast(const Address& address, bool authorize) {
  auto it = tally_.find(address);
  // The direction must match too, so that withdrawing a vote cannot reduce a count it never added
  // to.
  if (it == tally_.end() || it->second.authorize != authorize) return false;
  if (it->second.votes > 1) {
    --it->second.votes;
  } else {
    // The last vote removes the entry, so no tally is kept with zero votes.
    tally_.erase(it);
  }
  return true;
}

// The order matters: expire the window, check the signer, retract its older vote, cast the new
// one, then count. The signer is judged by the set as it was before this header's vote.
Status CliqueSnapshot::applyOne(const Header& header, const Address& signer) {
  const uint64_t number = header.number;
  // An epoch block discards undecided votes but keeps the signers and the signing window.
  if (config_.epoch != 0 && number % config_.epoch == 0) {
    votes_.clear();
    tally_.clear();
  }
  // The oldest signer in the window may sign again.
  if (const uint64_t limit = signers_.size() / 2 + 1; number >= limit) recents_.erase(number - limit);
  if (!signers_.contains(signer)) return Err(kErrUnauthorized);
  for (const auto& [seen, recent] : recents_) {
    if (recent == signer) return Err(kErrRecentlySigned);
  }
  recents_[number] = signer;

  // A signer's new vote on an account replaces its earlier one.
  const Address& beneficiary = header.coinbase;
  for (auto it = votes_.begin(); it != votes_.end(); ++it) {
    if (it->signer == signer && it->address == beneficiary) {
      // Must come before the erase, which ends the life of the vote being read. One match is
      // enough, because each new vote removes the previous one for the same pair.
      uncast(it->address, it->authorize);
      votes_.erase(it);
      break;
    }
  }
  bool authorize;
  if (header.nonce == kNonceAuthVote) {
    authorize = true;
  } else if (header.nonce == kNonceDropVote) {
    authorize = false;
  } else {
    return Err(kErrInvalidVote);
  }
  // A vote that would change nothing is not recorded, yet the signer's earlier vote is already
  // gone. A drop vote on a non-signer thus withdraws an earlier vote to add it.
  if (cast(beneficiary, authorize)) votes_.push_back({signer, number, beneficiary, authorize});

  auto tally = tally_.find(beneficiary);
  // Needs more than half: three votes of four signers, three of five. A lone signer decides at
  // once, since 1 > 0.
  if (tally == tally_.end() || tally->second.votes <= signers_.size() / 2) return {};
  if (tally->second.authorize) {
    signers_.insert(beneficiary);
  } else {
    // Going from four signers to three at block 10 shortens the limit from 3 to 2. Block 7 was
    // removed above; block 8 goes now, leaving 9 and 10.
    signers_.erase(beneficiary);
    // A smaller set has a smaller window; and the dropped signer's open votes no longer count.
    if (const uint64_t limit = signers_.size() / 2 + 1; number >= limit) recents_.erase(number - limit);
    for (auto it = votes_.begin(); it != votes_.end();) {
      if (it->signer == beneficiary) {
        uncast(it->address, it->authorize);
        it = votes_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Once decided, the account's votes and tally are cleared together. Leftovers would point in a
  // direction that is no longer valid and count towards the next decision.
  std::erase_if(votes_, [&](const CliqueVote& v) { return v.address == beneficiary; });
  tally_.erase(beneficiary);
  return {};
}

nlohmann::json CliqueSnapshot::ToJson() const {
  nlohmann::json signers = nlohmann::json::object();
  for (const auto& s : signers_) signers[s.HexPrefixed()] = nlohmann::json::object();
  nlohmann::json recents = nlohmann::json::object();
  // JSON object keys are strings, so block numbers are written in decimal and read back with
  // stoull.
  for (const auto& [n, s] : recents_) recents[std::to_string(n)] = s.HexPrefixed();
  nlohmann::json votes = nlohmann::json::array();
  for (const auto& v : votes_) {
    votes.push_back({{"signer", v.signer.HexPrefixed()},
                     {"block", v.block},
                     {"address", v.address.HexPrefixed()},
                     {"authorize", v.authorize}});
  }
  nlohmann::json tally = nlohmann::json::object();
  for (const auto& [a, t] : tally_) tally[a.HexPrefixed()] = {{"authorize", t.authorize}, {"votes", t.votes}};
  return {{"number", number_}, {"hash", hash_.HexPrefixed()}, {"signers", signers},
          {"recents", recents}, {"votes", votes},          {"tally", tally}};
}

// The config is not part of the JSON and comes from the caller. Missing keys, wrong types and
// unreadable block numbers throw inside the try and come back as an error result.
Result<CliqueSnapshot> CliqueSnapshot::FromJson(CliqueConfig config, const nlohmann::json& j) {
  try {
    CliqueSnapshot s;
    s.config_ = config;
    s.number_ = j.at("number").get<uint64_t>();
    auto hash = ParseFixedHex<Hash>(j.at("hash").get<std::string>(), "hash");
    if (!hash) return std::unexpected(hash.error());
    s.hash_ = *hash;
    for (const auto& [k, v] : j.at("signers").items()) {
      auto a = ParseFixedHex<Address>(k, "address");
      if (!a) return std::unexpected(a.error());
      s.signers_.insert(*a);
    }
    for (const auto& [k, v] : j.at("recents").items()) {
      auto a = ParseFixedHex<Address>(v.get<std::string>(), "address");
      if (!a) return std::unexpected(a.error());
      s.recents_[std::stoull(k)] = *a;
    }
    for (const auto& v : j.at("votes")) {
      auto signer = ParseFixedHex<Address>(v.at("signer").get<std::string>(), "address");
      auto address = ParseFixedHex<Address>(v.at("address").get<std::string>(), "address");
      if (!signer || !address) return Err("invalid clique snapshot vote");
      s.votes_.push_back({*signer, v.at("block").get<uint64_t>(), *address, v.at("authorize").get<bool>()});
    }
    for (const auto& [k, v] : j.at("tally").items()) {
      auto a = ParseFixedHex<Address>(k, "address");
      if (!a) return std::unexpected(a.error());
      // Tallies are taken as stored, not recounted from the votes.
      s.tally_[*a] = {v.at("authorize").get<bool>(), v.at("votes").get<uint64_t>()};
    }
    return s;
  } catch (const std::exception& e) {
    return Err(std::string("invalid clique snapshot: ") + e.what());
  }
}

Result<std::optional<CliqueSnapshot>> CliqueSnapshot::Load(const db::KeyValueStore& db, CliqueConfig config,
                                                           const Hash& hash) {
  auto blob = db.Get(snapshotKey(hash));
  if (!blob) return std::unexpected(blob.error());
  // An absent record is a success holding no snapshot, which lets the caller keep walking back; a
  // database error or damaged record is a failure.
  if (!*blob) return std::optional<CliqueSnapshot>();
  // The last argument turns parse exceptions off, so malformed text yields a discarded value,
  // tested next.
  auto j = nlohmann::json::parse((*blob)->begin(), (*blob)->end(), nullptr, false);
  if (j.is_discarded()) return Err("invalid clique snapshot: not JSON");
  auto snap = FromJson(config, j);
  if (!snap) return std::unexpected(snap.error());
  return std::optional<CliqueSnapshot>(std::move(*snap));
}

Status CliqueSnapshot::Store(db::KeyValueStore& db) const {
  const std::string text = ToJson().dump();
  // The view borrows the bytes of text, which stays alive until Put returns.
  return db.Put(snapshotKey(hash_), BytesView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace eth::consensus
