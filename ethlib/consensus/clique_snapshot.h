#pragma once
// The clique (EIP-225) voting state at one block: the authorised signers, who signed recently
// (each signer may seal only one of any floor(N/2)+1 consecutive blocks), the open votes and
// their tally. Snapshots are rebuilt by applying headers to an earlier one and stored in the
// chain database as JSON under "clique-" and the block hash.

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/types/header.h"
#include "ethlib/db/database.h"

namespace eth::consensus {

// Vote nonces: authorise the beneficiary, or drop it.
inline const BlockNonce kNonceAuthVote = BlockNonce::FromView(Bytes(8, 0xff));
inline const BlockNonce kNonceDropVote;

inline constexpr const char* kErrInvalidVotingChain = "invalid voting chain";
inline constexpr const char* kErrInvalidVote = "vote nonce not 0x00..0 or 0xff..f";
inline constexpr const char* kErrUnauthorized = "unauthorized";
inline constexpr const char* kErrRecentlySigned = "recently signed";

struct CliqueVote {
  Address signer;     // who cast it
  uint64_t block = 0;  // where
  Address address;    // whom it is about
  bool authorize = false;
  bool operator==(const CliqueVote&) const = default;
};

struct CliqueTally {
  bool authorize = false;
  uint64_t votes = 0;
  bool operator==(const CliqueTally&) const = default;
};

class CliqueSnapshot {
 public:
  CliqueSnapshot() = default;
  CliqueSnapshot(CliqueConfig config, uint64_t number, const Hash& hash, const std::vector<Address>& signers);

  // Apply returns the snapshot after headers, which must continue this one block by block.
  // recover gives a header's signer.
  template <class Recover>
  Result<CliqueSnapshot> Apply(std::span<const Header> headers, Recover&& recover) const;

  // Signers in ascending order (the order that decides whose turn it is).
  std::vector<Address> Signers() const { return {signers_.begin(), signers_.end()}; }
  bool IsSigner(const Address& a) const { return signers_.contains(a); }
  // InTurn: whether signer is the one expected to seal block number.
  bool InTurn(uint64_t number, const Address& signer) const;
  // RecentlySigned: signer sealed one of the last floor(N/2)+1 blocks before number.
  bool RecentlySigned(uint64_t number, const Address& signer) const;

  uint64_t Number() const { return number_; }
  const Hash& BlockHash() const { return hash_; }
  const std::vector<CliqueVote>& Votes() const { return votes_; }
  const std::map<Address, CliqueTally>& Tally() const { return tally_; }
  const std::map<uint64_t, Address>& Recents() const { return recents_; }

  nlohmann::json ToJson() const;
  static Result<CliqueSnapshot> FromJson(CliqueConfig config, const nlohmann::json& j);
  static Result<std::optional<CliqueSnapshot>> Load(const db::KeyValueStore& db, CliqueConfig config,
                                                    const Hash& hash);
  Status Store(db::KeyValueStore& db) const;

  // Apply for one header (the template calls it).
  Status applyOne(const Header& header, const Address& signer);

 private:
  bool validVote(const Address& address, bool authorize) const;
  bool cast(const Address& address, bool authorize);
  bool uncast(const Address& address, bool authorize);

  CliqueConfig config_;
  uint64_t number_ = 0;
  Hash hash_;
  std::set<Address> signers_;
  std::map<uint64_t, Address> recents_;
  std::vector<CliqueVote> votes_;
  std::map<Address, CliqueTally> tally_;
};


template <class Recover>
Result<CliqueSnapshot> CliqueSnapshot::Apply(std::span<const Header> headers, Recover&& recover) const {
  CliqueSnapshot snap = *this;
  for (size_t i = 0; i < headers.size(); ++i) {
    const uint64_t want = i == 0 ? number_ + 1 : headers[i - 1].number + 1;
    if (headers[i].number != want) return Err(kErrInvalidVotingChain);
    Result<Address> signer = recover(headers[i]);
    if (!signer) return std::unexpected(signer.error());
    if (auto s = snap.applyOne(headers[i], *signer); !s) return std::unexpected(s.error());
  }
  if (!headers.empty()) {
    snap.number_ = headers.back().number;
    snap.hash_ = headers.back().Hash();
  }
  return snap;
}

}  // namespace eth::consensus
