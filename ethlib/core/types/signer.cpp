#include "ethlib/core/types/signer.h"

#include <deque>
#include <mutex>
#include <unordered_map>

#include "ethlib/common/keyed_hash.h"
#include "ethlib/core/types/transaction.h"
#include "ethlib/core/types/tx_codec.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/rlp/rlp.h"

namespace eth {
namespace {

void appendUnsignedFields(Bytes& payload, const TxData& d) {
  rlp::AppendUint(payload, d.nonce);
  rlp::AppendUint(payload, d.gasPrice);
  rlp::AppendUint(payload, d.gas);
  rlp::AppendBytes(payload, d.to ? d.to->View() : BytesView());
  rlp::AppendUint(payload, d.value);
  rlp::AppendBytes(payload, d.data);
}

// recoverPlain checks the values and recovers with recovery id v − base, where base is 27 for the
// unprotected rules and chainId * 2 + 35 for EIP-155.
Result<Address> recoverPlain(const Hash& digest, const TxData& d, const uint256& base,
                             bool homestead) {
  if (d.v < base) return Err(kErrInvalidSig);
  const uint256 recid = d.v - base;
  if (recid > uint256(1)) return Err(kErrInvalidSig);
  if (!ValidateSignatureValues(uint8_t(recid.Low64()), d.r, d.s, homestead)) return Err(kErrInvalidSig);
  Signature sig;
  d.r.ToBigEndian(sig.data());
  d.s.ToBigEndian(sig.data() + 32);
  sig[64] = uint8_t(recid.Low64());
  return Recover(digest, sig);
}

Hash typedSigningHash(const TxData& d) {
  Bytes payload;
  payload.reserve(d.data.size() + 160);
  detail::AppendTypedFields(payload, d, false);
  Bytes out;
  out.push_back(d.type);
  rlp::AppendHeader(out, payload.size(), true);
  Append(out, payload);
  return Keccak256(out);
}

}  // namespace

Signer Signer::ForRules(const SignerRules& r, const uint256& chainId) {
  if (r.cancun) return Cancun(chainId);
  if (r.london) return London(chainId);
  if (r.berlin) return Berlin(chainId);
  if (r.eip155) return EIP155(chainId);
  if (r.homestead) return Homestead();
  return Frontier();
}

bool Signer::Accepts(uint8_t txType) const {
  switch (txType) {
    case kLegacyTxType: return true;
    case kAccessListTxType: return kind_ >= Kind::kBerlin;
    case kDynamicFeeTxType: return kind_ >= Kind::kLondon;
    case kBlobTxType: return kind_ >= Kind::kCancun;
    default: return false;
  }
}

Hash Signer::SigningHash(const Transaction& tx) const {
  if (tx.Type() != kLegacyTxType) return typedSigningHash(tx.Fields());
  Bytes payload;
  payload.reserve(tx.Data().size() + 128);
  appendUnsignedFields(payload, tx.Fields());
  if (kind_ >= Kind::kEIP155) {
    rlp::AppendUint(payload, chainId_);
    rlp::AppendUint(payload, uint64_t(0));
    rlp::AppendUint(payload, uint64_t(0));
  }
  Bytes out;
  rlp::AppendHeader(out, payload.size(), true);
  Append(out, payload);
  return Keccak256(out);
}

Result<Address> Signer::recover(const Transaction& tx) const {
  const TxData& d = tx.Fields();
  if (tx.Type() != kLegacyTxType) {
    if (!Accepts(tx.Type())) return Err(kErrTxTypeNotSupported);
    if (d.chainId != chainId_) return Err(kErrInvalidChainId);
    return recoverPlain(typedSigningHash(d), d, 0, true);
  }
  switch (kind_) {
    case Kind::kFrontier:
      return recoverPlain(SigningHash(tx), d, 27, false);
    case Kind::kHomestead:
      return recoverPlain(SigningHash(tx), d, 27, true);
    default:
      break;
  }
  if (!tx.Protected()) return recoverPlain(Homestead().SigningHash(tx), d, 27, true);
  if (d.v < uint256(35) || tx.ChainId() != chainId_) return Err(kErrInvalidChainId);
  return recoverPlain(SigningHash(tx), d, (chainId_ << 1) + uint256(35), true);
}

namespace {

// senderMemo remembers the senders recovered for recently seen transactions. A transaction
// reaches this process as bytes several times (admission, then the block that includes it) and
// each decode is a new object without its own cache; recovery depends only on the signed content
// (which the transaction hash covers) and the rule, so the answer is looked up by both. Only
// successful recoveries are kept; the table is bounded and forgets its oldest entries first.
class senderMemo {
 public:
  std::optional<Address> find(const Hash& txHash, const Signer& signer) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(txHash);
    if (it == entries_.end() || !(it->second.signer == signer)) return std::nullopt;
    return it->second.from;
  }
  void add(const Hash& txHash, const Signer& signer, const Address& from) {
    std::lock_guard lock(mu_);
    auto [it, fresh] = entries_.insert_or_assign(txHash, entry{signer, from});
    if (!fresh) return;
    order_.push_back(txHash);
    if (order_.size() > kCapacity) {
      entries_.erase(order_.front());
      order_.pop_front();
    }
  }

 private:
  static constexpr size_t kCapacity = 1 << 15;  // several full blocks and a pool's worth
  struct entry {
    Signer signer;
    Address from;
  };
  std::mutex mu_;
  std::unordered_map<Hash, entry, KeyedHasher> entries_;
  std::deque<Hash> order_;
};

senderMemo& recentSenders() {
  static senderMemo memo;
  return memo;
}

// recoveryRule is the simplest rule that recovers tx exactly as `rule` does (after the refusals
// that come before recovery under `rule`): two rules with the same recovery rule for a
// transaction recover the same sender from it.
Result<Signer> recoveryRule(const Signer& rule, const Transaction& tx) {
  const TxData& d = tx.Fields();
  if (tx.Type() != kLegacyTxType) {
    if (!rule.Accepts(tx.Type())) return Err(kErrTxTypeNotSupported);
    if (d.chainId != rule.ChainId()) return Err(kErrInvalidChainId);
    return Signer::Cancun(rule.ChainId());
  }
  if (rule.GetKind() <= Signer::Kind::kHomestead) return rule;
  if (!tx.Protected()) return Signer::Homestead();
  if (d.v < uint256(35) || tx.ChainId() != rule.ChainId()) return Err(kErrInvalidChainId);
  return Signer::EIP155(rule.ChainId());
}

}  // namespace

Result<Address> Signer::Sender(const Transaction& tx) const {
  if (auto cached = tx.cachedSender(*this)) return *cached;
  // The pool, the API, admission and block execution each pick their own rule (London or
  // Cancun, EIP-155 or the rule a transaction names): recoveries are remembered under the rule
  // that actually decides the transaction's recovery, so each is done once whichever asks.
  auto rule = recoveryRule(*this, tx);
  if (!rule) return std::unexpected(rule.error());
  if (auto cached = tx.cachedSender(*rule)) return *cached;
  const Hash txHash = tx.Hash();
  if (auto known = recentSenders().find(txHash, *rule)) {
    tx.cacheSender(*rule, *known);
    return *known;
  }
  auto from = rule->recover(tx);
  if (!from) return from;
  tx.cacheSender(*rule, *from);
  recentSenders().add(txHash, *rule, *from);
  return from;
}

Result<Signer::Values> Signer::SignatureValues(const Signature& sig) const {
  if (sig[64] > 1) return Err("invalid signature recovery id");
  Values out;
  out.r = uint256::FromBigEndian(BytesView(sig.data(), 32));
  out.s = uint256::FromBigEndian(BytesView(sig.data() + 32, 32));
  out.v = uint256(27 + sig[64]);
  if (kind_ >= Kind::kEIP155) {
    // chainId * 2 + 35 must not wrap, or the value would name another chain.
    if (chainId_.BitLen() > 254) return Err(kErrInvalidChainId);
    out.v = (chainId_ << 1) + uint256(35 + sig[64]);
  }
  return out;
}

Result<Transaction> SignTx(const Transaction& tx, const Signer& signer, const PrivateKey& key) {
  auto sig = Sign(signer.SigningHash(tx), key);
  if (!sig) return std::unexpected(sig.error());
  return tx.WithSignature(signer, *sig);
}

Signer SignerForTransaction(const Transaction& tx) {
  if (tx.Type() != kLegacyTxType) return Signer::Cancun(tx.ChainId());
  return tx.Protected() ? Signer::EIP155(tx.ChainId()) : Signer::Frontier();
}

}  // namespace eth
