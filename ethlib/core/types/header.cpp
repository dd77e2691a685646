/*
 * Converts block headers to and from their RLP list and hashes that encoding. Encoding runs from
 * Hash through Encode to AppendRLP, which gathers the fixed fields and the optional tail in a
 * buffer and then puts the list header in front. Decoding runs from Decode to FromItem, which
 * reads each field by position, checks the bloom and nonce lengths and then fills the tail. Both
 * directions rely on the same field order, so a field added or moved on one side has to change on
 * the other.
 */
#include "ethlib/core/types/header.h"

#include "ethlib/core/types/rlp_fields.h"

namespace eth {
namespace {

constexpr size_t kLegacyFieldCount = 15;
constexpr size_t kMaxFieldCount = 20;

// Number of trailing optional fields to write: up to the last one present.
int optionalFieldCount(const Header& h) {
  // The tests run from the last field back, so the first hit gives the count: blobGasUsed alone
  // yields 3, even with baseFee empty.
  if (h.parentBeaconRoot) return 5;
  if (h.excessBlobGas) return 4;
  if (h.blobGasUsed) return 3;
  if (h.withdrawalsRoot) return 2;
  if (h.baseFee) return 1;
  return 0;
}

void appendOptionalFields(Bytes& p, const Header& h) {
  const int n = optionalFieldCount(h);
  // Fields are known only by position, so a gap has to be filled: with only blobGasUsed set, a
  // zero base fee and a zero root go first.
  if (n >= 1) rlp::AppendUint(p, h.baseFee.value_or(uint256()));
  if (n >= 2) rlp::AppendBytes(p, h.withdrawalsRoot.value_or(Hash()));
  if (n >= 3) rlp::AppendUint(p, h.blobGasUsed.value_or(0));
  if (n >= 4) rlp::AppendUint(p, h.excessBlobGas.value_or(0));
  if (n >= 5) rlp::AppendBytes(p, h.parentBeaconRoot.value_or(Hash()));
}

Status readOptionalFields(const detail::FieldReader& r, size_t count, Header& h) {
  // A tail can stop after any field but not skip one: count 17 sets baseFee and withdrawalsRoot
  // and leaves the other three empty.
  size_t i = kLegacyFieldCount;
  if (i < count) {
    TYPES_TRY(v, r.Uint256(i++, "baseFee"));
    h.baseFee = v;
  }
  if (i < count) {
    TYPES_TRY(v, r.Hash_(i++, "withdrawalsRoot"));
    h.withdrawalsRoot = v;
  }
  if (i < count) {
    TYPES_TRY(v, r.Uint64(i++, "blobGasUsed"));
    h.blobGasUsed = v;
  }
  if (i < count) {
    TYPES_TRY(v, r.Uint64(i++, "excessBlobGas"));
    h.excessBlobGas = v;
  }
  if (i < count) {
    TYPES_TRY(v, r.Hash_(i++, "parentBeaconRoot"));
    h.parentBeaconRoot = v;
  }
  return {};
}

}  // namespace

void Header::AppendRLP(Bytes& out) const {
  Bytes p;
  p.reserve(540 + extra.size());
  rlp::AppendBytes(p, parentHash);
  rlp::AppendBytes(p, uncleHash);
  rlp::AppendBytes(p, coinbase);
  rlp::AppendBytes(p, root);
  rlp::AppendBytes(p, txHash);
  rlp::AppendBytes(p, receiptHash);
  rlp::AppendBytes(p, bloom);
  rlp::AppendUint(p, difficulty);
  rlp::AppendUint(p, number);
  rlp::AppendUint(p, gasLimit);
  rlp::AppendUint(p, gasUsed);
  rlp::AppendUint(p, time);
  rlp::AppendBytes(p, extra);
  rlp::AppendBytes(p, mixDigest);
  rlp::AppendBytes(p, nonce);
  appendOptionalFields(p, *this);
  // The list header carries the payload's length, so it can only be written once p is complete.
  rlp::AppendHeader(out, p.size(), true);
  Append(out, p);
}

Bytes Header::Encode() const {
  Bytes out;
  AppendRLP(out);
  return out;
}

eth::Hash Header::Hash() const { return Keccak256(Encode()); }

Result<Header> Header::FromItem(const rlp::Item& item) {
  TYPES_TRY(r, detail::FieldReader::Open(item, kLegacyFieldCount, kMaxFieldCount, "header"));
  Header h;
  TYPES_TRY(parentHash, r.Hash_(0, "parentHash"));
  TYPES_TRY(uncleHash, r.Hash_(1, "uncleHash"));
  TYPES_TRY(coinbase, r.Address_(2, "coinbase"));
  TYPES_TRY(root, r.Hash_(3, "root"));
  TYPES_TRY(txHash, r.Hash_(4, "txHash"));
  TYPES_TRY(receiptHash, r.Hash_(5, "receiptHash"));
  TYPES_TRY(bloom, r.Bytes_(6, "bloom"));
  TYPES_TRY(difficulty, r.Uint256(7, "difficulty"));
  TYPES_TRY(number, r.Uint64(8, "number"));
  TYPES_TRY(gasLimit, r.Uint64(9, "gasLimit"));
  TYPES_TRY(gasUsed, r.Uint64(10, "gasUsed"));
  TYPES_TRY(time, r.Uint64(11, "time"));
  TYPES_TRY(extra, r.Bytes_(12, "extra"));
  TYPES_TRY(mixDigest, r.Hash_(13, "mixDigest"));
  TYPES_TRY(nonce, r.Bytes_(14, "nonce"));
  // Bytes_ also serves extra, which has no fixed length, so these two sizes are checked here
  // before FromView takes the bytes.
  if (bloom.size() != Bloom::kSize) return Err("rlp: bloom must be 256 bytes for header.bloom");
  if (nonce.size() != BlockNonce::kSize) return Err("rlp: nonce must be 8 bytes for header.nonce");
  h.parentHash = parentHash;
  h.uncleHash = uncleHash;
  h.coinbase = coinbase;
  h.root = root;
  h.txHash = txHash;
  h.receiptHash = receiptHash;
  h.bloom = Bloom::FromView(bloom);
  h.difficulty = difficulty;
  h.number = number;
  h.gasLimit = gasLimit;
  h.gasUsed = gasUsed;
  h.time = time;
  h.extra = std::move(extra);
  h.mixDigest = mixDigest;
  h.nonce = BlockNonce::FromView(nonce);
  if (auto st = readOptionalFields(r, r.Size(), h); !st) return std::unexpected(st.error());
  return h;
}

Result<Header> Header::Decode(BytesView input) {
  auto item = rlp::Decode(input);
  if (!item) return std::unexpected(item.error());
  return FromItem(*item);
}

}  // namespace eth
