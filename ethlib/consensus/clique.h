#pragma once
// Clique (EIP-225): proof of authority. A fixed set of signers seals blocks in turn; the seal is
// the signer's signature over the header in the last 65 bytes of extra-data. Checkpoint blocks
// (every epoch) list the signers after the 32-byte vanity; in between, signers vote accounts in
// or out with the beneficiary and nonce fields, and a majority decides.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "ethlib/consensus/clique_snapshot.h"
#include "ethlib/core/consensus_engine.h"
#include "ethlib/crypto/secp256k1.h"
#include "ethlib/db/database.h"

namespace eth::consensus {

inline constexpr uint64_t kCliqueEpochLength = 30000;  // default blocks between checkpoints
inline constexpr uint64_t kCliqueCheckpointInterval = 1024;  // snapshots stored every this many
inline constexpr size_t kExtraVanity = 32;
inline constexpr size_t kExtraSeal = 65;
inline constexpr uint64_t kDiffInTurn = 2;
inline constexpr uint64_t kDiffNoTurn = 1;

inline constexpr const char* kErrUnknownAncestor = "unknown ancestor";
inline constexpr const char* kErrUnknownBlock = "unknown block";
inline constexpr const char* kErrInvalidCheckpointBeneficiary = "beneficiary in checkpoint block non-zero";
inline constexpr const char* kErrInvalidCheckpointVote = "vote nonce in checkpoint block non-zero";
inline constexpr const char* kErrMissingVanity = "extra-data 32 byte vanity prefix missing";
inline constexpr const char* kErrMissingSignature = "extra-data 65 byte signature suffix missing";
inline constexpr const char* kErrExtraSigners = "non-checkpoint block contains extra signer list";
inline constexpr const char* kErrInvalidCheckpointSigners = "invalid signer list on checkpoint block";
inline constexpr const char* kErrInvalidMixDigest = "non-zero mix digest";
inline constexpr const char* kErrInvalidUncleHash = "non empty uncle hash";
inline constexpr const char* kErrInvalidDifficulty = "invalid difficulty";
inline constexpr const char* kErrInvalidTimestamp = "invalid timestamp";
inline constexpr const char* kErrFutureBlock = "block in the future";
inline constexpr const char* kErrUnclesNotAllowed = "uncles not allowed";

// CliqueSealHash: the digest a signer signs (the header with the seal cut off extra-data).
Hash CliqueSealHash(const Header& header);
// CliqueRecoverSigner: who sealed header.
Result<Address> CliqueRecoverSigner(const Header& header);
// CliqueSign writes key's seal into header's extra-data, which must already hold room for it.
Status CliqueSign(Header& header, const PrivateKey& key);
// CliqueCheckpointExtra: vanity, then the signers, then room for the seal.
Bytes CliqueCheckpointExtra(const std::vector<Address>& signers);

class Clique : public ConsensusEngine {
 public:
  // db keeps the snapshots and must outlive the engine. nowSeconds replaces the wall clock for
  // the future-block rule (0: the real clock).
  Clique(CliqueConfig config, db::KeyValueStore& db, uint64_t nowSeconds = 0);

  Address Author(const Header& header) const override;
  Status VerifyHeader(const ChainHeaderReader& chain, const Header& header, const Header& parent,
                      bool seal) const override;
  Status VerifyUncles(const ChainHeaderReader& chain, const Block& block) const override;
  uint256 CalcDifficulty(const ChainHeaderReader& chain, uint64_t time, const Header& parent) const override;
  void Finalize(const ChainHeaderReader& chain, const Header& header, state::StateDB& state,
                const std::vector<Header>& uncles) const override;

  // Snapshot: the voting state after block (number, hash).
  Result<CliqueSnapshot> Snapshot(const ChainHeaderReader& chain, uint64_t number, const Hash& hash) const;

  // Proposals this node would vote for when it seals: true to authorise, false to drop.
  void Propose(const Address& address, bool authorize);
  void Discard(const Address& address);
  std::map<Address, bool> Proposals() const;
  // Authorize names the local signer (its turn decides the difficulty of blocks it would seal).
  void Authorize(const Address& signer);

  const CliqueConfig& Config() const { return config_; }

 private:
  Status verifyCascading(const ChainHeaderReader& chain, const Header& header, const Header& parent) const;
  Result<CliqueSnapshot> snapshotFrom(const ChainHeaderReader& chain, const Header& top) const;
  Result<Address> signerOf(const Header& header) const;
  void remember(const CliqueSnapshot& snap) const;

  CliqueConfig config_;
  db::KeyValueStore& db_;
  uint64_t now_;

  mutable std::mutex mu_;
  mutable std::unordered_map<Hash, CliqueSnapshot> snapshots_;  // recent ones, oldest first in order_
  mutable std::deque<Hash> order_;
  mutable std::unordered_map<Hash, Address> signers_;  // seal hash cache by block hash
  mutable std::deque<Hash> signerOrder_;
  std::map<Address, bool> proposals_;
  Address local_;
};

}  // namespace eth::consensus
