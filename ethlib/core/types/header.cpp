#include "ethlib/core/types/header.h"

#include "ethlib/core/types/rlp_fields.h"

namespace eth {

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
  TYPES_TRY(r, detail::FieldReader::Open(item, 15, "header"));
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
  return h;
}

Result<Header> Header::Decode(BytesView input) {
  auto item = rlp::Decode(input);
  if (!item) return std::unexpected(item.error());
  return FromItem(*item);
}

}  // namespace eth
