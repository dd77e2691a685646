/*
 * Checks proof-of-authority headers against the signer set in force at their parent. VerifyHeader
 * first tests what the header alone can show, then verifyCascading links it to the parent, obtains
 * the parent's snapshot from snapshotFrom and judges the recovered signer against it. Snapshots
 * are rebuilt by replaying headers from the nearest known one, and kept in memory and, at
 * intervals, in the database. One mutex guards both caches, the proposals and the local signer; it
 * is released during signature recovery and replay.
 */
#include "ethlib/consensus/clique.h"

#include <algorithm>
#include <chrono>

#include "ethlib/consensus/ethash.h"
#include "ethlib/crypto/keccak.h"

namespace eth::consensus {

namespace {
// Entry limits for the two in-memory caches; an evicted entry is worked out again when next
// needed.
constexpr size_t kInMemorySnapshots = 128;
constexpr size_t kInMemorySignatures = 4096;

std::string str(uint64_t v) { return std::to_string(v); }

// Reads the addresses packed between vanity and seal. Extra-data of 137 bytes leaves 137 - 32 - 65
// = 40, which is two signers. Data too short for both parts gives an empty list, and an incomplete
// trailing address is ignored; VerifyHeader rejects that length on checkpoints.
std::vector<Address> checkpointSigners(const Header& header) {
  std::vector<Address> out;
  if (header.extra.size() < kExtraVanity + kExtraSeal) return out;
  const size_t n = (header.extra.size() - kExtraVanity - kExtraSeal) / Address::kSize;
  for (size_t i = 0; i < n; ++i) {
    out.push_back(Address::FromView(BytesView(header.extra).subspan(kExtraVanity + i * Address::kSize, Address::kSize)));
  }
  return out;
}

// Evicts in order of first insertion, not of last use. Assigning to a key already present keeps
// its place and adds nothing to the queue, so map and queue hold the same keys. The caller must
// hold the lock that guards both.
template <class K, class V>
void keepBounded(std::unordered_map<K, V>& map, std::deque<K>& order, size_t cap, const K& key, V value) {
  if (map.insert_or_assign(key, std::move(value)).second) {
    order.push_back(key);
    if (order.size() > cap) {
      map.erase(order.front());
      order.pop_front();
    }
  }
}
}  // namespace

Hash CliqueSealHash(const Header& header) {
  Header h = header;
  // The seal cannot be part of what it signs, so it is cut from a copy. Extra-data shorter than a
  // seal becomes empty, which avoids an unsigned wrap in the subtraction.
  h.extra.resize(h.extra.size() >= kExtraSeal ? h.extra.size() - kExtraSeal : 0);
  return Keccak256(h.Encode());
}

Result<Address> CliqueRecoverSigner(const Header& header) {
  if (header.extra.size() < kExtraSeal) return Err(kErrMissingSignature);
  // The length check above keeps this offset from wrapping; the view covers exactly the last 65
  // bytes.
  const auto sig = Signature::FromView(BytesView(header.extra).subspan(header.extra.size() - kExtraSeal));
  return Recover(CliqueSealHash(header), sig);
}

Status CliqueSign(Header& header, const PrivateKey& key) {
  if (header.extra.size() < kExtraVanity + kExtraSeal) return Err(kErrMissingSignature);
  auto sig = Sign(CliqueSealHash(header), key);
  if (!sig) return std::unexpected(sig.error());
  // Overwrites only the seal, which the digest leaves out, so signing again replaces the old seal
  // cleanly. Changing any other hashed field afterwards makes recovery give a different signer or
  // fail.
  std::copy(sig->begin(), sig->end(), header.extra.end() - kExtraSeal);
  return {};
}

Bytes CliqueCheckpointExtra(const std::vector<Address>& signers) {
  Bytes extra(kExtraVanity, 0);
  for (const auto& s : signers) extra.insert(extra.end(), s.begin(), s.end());
  // The seal room is zeroed and already counted in the size CliqueSign demands: two signers give
  // 32 + 40 + 65 = 137 bytes.
  extra.resize(extra.size() + kExtraSeal, 0);
  return extra;
}

Clique::Clique(CliqueConfig config, db::KeyValueStore& db, uint64_t nowSeconds)
    : config_(config), db_(db), now_(nowSeconds) {
  // A zero epoch would make the modulo in the header checks divide by zero.
  if (config_.epoch == 0) config_.epoch = kCliqueEpochLength;
}

// Recovery runs without the lock because it is slow. Two threads may both recover the same header,
// but they store the same answer. Failures are not cached, so a bad seal is recovered again on
// each call.
Result<Address> Clique::signerOf(const Header& header) const {
  const Hash hash = header.Hash();
  {
    std::lock_guard lock(mu_);
    if (auto it = signers_.find(hash); it != signers_.end()) return it->second;
  }
  auto signer = CliqueRecoverSigner(header);
  if (!signer) return signer;
  std::lock_guard lock(mu_);
  keepBounded(signers_, signerOrder_, kInMemorySignatures, hash, *signer);
  return signer;
}

// An unrecoverable seal yields the zero address, so callers that need the error must not rely on
// this method.
Address Clique::Author(const Header& header) const {
  auto signer = signerOf(header);
  return signer ? *signer : Address();
}

Status Clique::VerifyHeader(const ChainHeaderReader& chain, const Header& header, const Header& parent,
                            bool seal) const {
  const uint64_t number = header.number;
  const uint64_t now = now_ ? now_
                            : uint64_t(std::chrono::duration_cast<std::chrono::seconds>(
                                           std::chrono::system_clock::now().time_since_epoch())
                                           .count());
  if (header.time > now) return Err(kErrFutureBlock);
  const bool checkpoint = number % config_.epoch == 0;
  if (checkpoint && header.coinbase != Address()) return Err(kErrInvalidCheckpointBeneficiary);
  // The nonce must be one of the two vote values; a checkpoint carries no vote, so there only the
  // drop value passes.
  if (header.nonce != kNonceAuthVote && header.nonce != kNonceDropVote) return Err(kErrInvalidVote);
  if (checkpoint && header.nonce != kNonceDropVote) return Err(kErrInvalidCheckpointVote);
  if (header.extra.size() < kExtraVanity) return Err(kErrMissingVanity);
  if (header.extra.size() < kExtraVanity + kExtraSeal) return Err(kErrMissingSignature);
  // Cannot wrap, because both length checks have passed by now.
  const size_t signersBytes = header.extra.size() - kExtraVanity - kExtraSeal;
  if (!checkpoint && signersBytes != 0) return Err(kErrExtraSigners);
  if (checkpoint && signersBytes % Address::kSize != 0) return Err(kErrInvalidCheckpointSigners);
  if (header.mixDigest != Hash()) return Err(kErrInvalidMixDigest);
  if (header.uncleHash != kEmptyUncleHash) return Err(kErrInvalidUncleHash);
  // Accepts either legal difficulty here; which one this signer must use is known only once the
  // snapshot is available. Block 0 is exempt.
  if (number > 0 && header.difficulty != uint256(kDiffInTurn) && header.difficulty != uint256(kDiffNoTurn)) {
    return Err(kErrInvalidDifficulty);
  }
  if (header.gasLimit > kMaxGasLimit) {
    return Err("invalid gasLimit: have " + str(header.gasLimit) + ", max " + str(kMaxGasLimit));
  }
  if (header.gasUsed > header.gasLimit) {
    return Err("invalid gasUsed: have " + str(header.gasUsed) + ", gasLimit " + str(header.gasLimit));
  }
  return verifyCascading(chain, header, parent);
}

Status Clique::verifyCascading(const ChainHeaderReader& chain, const Header& header,
                               const Header& parent) const {
  const uint64_t number = header.number;
  if (number == 0) return {};
  // The snapshot is taken from the parent passed in, so it must really be this header's parent.
  // Block 0 has returned already, so number - 1 does not wrap.
  if (parent.number != number - 1 || parent.Hash() != header.parentHash) return Err(kErrUnknownAncestor);
  if (parent.time + config_.period > header.time) return Err(kErrInvalidTimestamp);
  if (auto s = VerifyHeaderByRules(parent, header, chain.Config().HeaderRulesAt(number, header.time)); !s)
    return s;
  // This is the state before the header, so a vote it carries cannot affect the check of its own
  // signer.
  auto snap = snapshotFrom(chain, parent);
  if (!snap) return std::unexpected(snap.error());
  // The list must equal the voted set in content and order; a checkpoint restates the signers and
  // cannot change them.
  if (number % config_.epoch == 0 && checkpointSigners(header) != snap->Signers()) {
    return Err(kErrInvalidCheckpointSigners);
  }
  // The signature is what makes a clique block valid at all, so it is checked whether or not
  // the caller asked for seal checks (those mean proof-of-work checks elsewhere).
  auto signer = signerOf(header);
  if (!signer) return std::unexpected(signer.error());
  if (!snap->IsSigner(*signer)) return Err(kErrUnauthorized);
  if (snap->RecentlySigned(number, *signer)) return Err(kErrRecentlySigned);
  // With three signers, block 7 belongs to index 7 % 3 = 1: that signer must state difficulty 2,
  // the others 1.
  const uint256 want = snap->InTurn(number, *signer) ? kDiffInTurn : kDiffNoTurn;
  if (header.difficulty != want) return Err(kErrInvalidDifficulty);
  return {};
}

Status Clique::VerifyUncles(const ChainHeaderReader&, const Block& block) const {
  if (!block.Uncles().empty()) return Err(kErrUnclesNotAllowed);
  return {};
}

uint256 Clique::CalcDifficulty(const ChainHeaderReader& chain, uint64_t, const Header& parent) const {
  auto snap = snapshotFrom(chain, parent);
  // Stays the zero address until Authorize is called. An address outside the signer set is never
  // in turn and gets the lower difficulty, as does a failed snapshot.
  Address local;
  {
    std::lock_guard lock(mu_);
    local = local_;
  }
  if (snap && snap->InTurn(parent.number + 1, local)) return kDiffInTurn;
  return kDiffNoTurn;
}

void Clique::Finalize(const ChainHeaderReader&, const Header&, state::StateDB&, const std::vector<Header>&) const {
  // No block or uncle rewards under proof of authority.
}

Result<CliqueSnapshot> Clique::Snapshot(const ChainHeaderReader& chain, uint64_t number, const Hash& hash) const {
  auto header = chain.GetHeader(hash, number);
  if (!header) return Err(kErrUnknownBlock);
  return snapshotFrom(chain, *header);
}

Result<CliqueSnapshot> Clique::snapshotFrom(const ChainHeaderReader& chain, const Header& top) const {
  // Walk back to a known snapshot (memory, database, or the genesis checkpoint), then replay.
  std::vector<Header> headers;
  std::optional<CliqueSnapshot> base;
  Header cur = top;
  // Headers are collected newest first until a base turns up. For top 2050 with 2048 stored and
  // nothing in memory, the walk collects 2050 and 2049 and stops at 2048.
  while (!base) {
    const Hash hash = cur.Hash();
    {
      std::lock_guard lock(mu_);
      if (auto it = snapshots_.find(hash); it != snapshots_.end()) {
        base = it->second;
        break;
      }
    }
    // The database is asked only at multiples of 1024, since snapshots are stored only there. A
    // read error ends the search, while an absent record lets the walk go on.
    if (cur.number % kCliqueCheckpointInterval == 0) {
      auto stored = CliqueSnapshot::Load(db_, config_, hash);
      if (!stored) return std::unexpected(stored.error());
      if (*stored) {
        base = std::move(**stored);
        break;
      }
    }
    if (cur.number == 0) {
      // Block 0 has no parent to replay from, so its extra-data is the source of the first signer
      // set. Storing it makes later walks end at the database.
      base = CliqueSnapshot(config_, 0, hash, checkpointSigners(cur));
      if (auto s = base->Store(db_); !s) return std::unexpected(s.error());
      break;
    }
    headers.push_back(cur);
    auto parent = chain.GetHeader(cur.parentHash, cur.number - 1);
    if (!parent) return Err(kErrUnknownAncestor);
    cur = std::move(*parent);
  }
  // Votes depend on order, so replay must run from oldest to newest.
  std::reverse(headers.begin(), headers.end());
  auto snap = base->Apply(headers, [this](const Header& h) { return signerOf(h); });
  if (!snap) return snap;
  remember(*snap);
  // No headers means the snapshot was found as it stands and needs no new write. Only the final
  // snapshot is stored, not the multiples of 1024 passed during replay.
  if (!headers.empty() && snap->Number() % kCliqueCheckpointInterval == 0) {
    if (auto s = snap->Store(db_); !s) return std::unexpected(s.error());
  }
  return snap;
}

void Clique::remember(const CliqueSnapshot& snap) const {
  std::lock_guard lock(mu_);
  keepBounded(snapshots_, order_, kInMemorySnapshots, snap.BlockHash(), snap);
}

// One opinion is held per address, so a later call replaces the earlier one.
void Clique::Propose(const Address& address, bool authorize) {
  std::lock_guard lock(mu_);
  proposals_[address] = authorize;
}

void Clique::Discard(const Address& address) {
  std::lock_guard lock(mu_);
  proposals_.erase(address);
}

// Returns a copy made under the lock, so the caller can read it while other threads propose or
// discard.
std::map<Address, bool> Clique::Proposals() const {
  std::lock_guard lock(mu_);
  return proposals_;
}

void Clique::Authorize(const Address& signer) {
  std::lock_guard lock(mu_);
  local_ = signer;
}

}  // namespace eth::consensus
