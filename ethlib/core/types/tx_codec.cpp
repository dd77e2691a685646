/*
 * Writes and reads the RLP field list of typed transactions, with one field order shared by both
 * directions. DecodeEnvelope takes off the type byte and hands the rest to DecodeTypedBody, which
 * fixes the expected list length from the type and then reads the fields with a running index.
 * AppendTypedFields writes them in that same order, so a field added or moved on one side must
 * change on the other, and in fieldCount too.
 */
#include "ethlib/core/types/tx_codec.h"

#include "ethlib/core/types/rlp_fields.h"
#include "ethlib/core/types/transaction.h"

namespace eth::detail {
namespace {

// Counts include the three signature values: type 1 has 8 fields plus 3, type 2 adds the tip cap,
// and type 3 adds the blob fee cap and the hash list as well. Zero marks a type that
// DecodeTypedBody refuses.
size_t fieldCount(uint8_t type) {
  switch (type) {
    case kAccessListTxType: return 11;
    case kDynamicFeeTxType: return 12;
    case kBlobTxType: return 14;
    default: return 0;
  }
}

// The default is right only for a type that fieldCount has already accepted, so call this after
// that check.
const char* typeName(uint8_t type) {
  switch (type) {
    case kAccessListTxType: return "access list transaction";
    case kDynamicFeeTxType: return "dynamic fee transaction";
    default: return "blob transaction";
  }
}

Result<std::vector<Hash>> readHashes(const FieldReader& r, size_t i, const char* field) {
  TYPES_TRY(items, r.List(i, field));
  std::vector<Hash> out;
  out.reserve(items.size());
  for (const auto& it : items) {
    auto h = rlp::ToHash(it);
    if (!h) return std::unexpected(r.Wrap(h.error(), field));
    out.push_back(*h);
  }
  return out;
}

}  // namespace

void AppendTypedFields(Bytes& p, const TxData& d, bool withSignature) {
  rlp::AppendUint(p, d.chainId);
  rlp::AppendUint(p, d.nonce);
  if (d.type != kAccessListTxType) rlp::AppendUint(p, d.gasTipCap);
  rlp::AppendUint(p, d.gasPrice);
  rlp::AppendUint(p, d.gas);
  // A missing recipient is written as an empty string, which DecodeTypedBody turns back into an
  // unset one.
  rlp::AppendBytes(p, d.to ? d.to->View() : BytesView());
  rlp::AppendUint(p, d.value);
  rlp::AppendBytes(p, d.data);
  AppendAccessList(p, d.accessList);
  if (d.type == kBlobTxType) {
    rlp::AppendUint(p, d.blobFeeCap);
    // The hashes are encoded into a buffer first because the list header needs their total encoded
    // length.
    Bytes hashes;
    for (const auto& h : d.blobHashes) rlp::AppendBytes(hashes, h);
    rlp::AppendHeader(p, hashes.size(), true);
    Append(p, hashes);
  }
  if (!withSignature) return;
  rlp::AppendUint(p, d.v);
  rlp::AppendUint(p, d.r);
  rlp::AppendUint(p, d.s);
}

Result<TxData> DecodeTypedBody(uint8_t type, BytesView body) {
  const size_t n = fieldCount(type);
  if (n == 0) return Err(kErrTxTypeNotSupported);
  auto item = rlp::Decode(body);
  if (!item) return std::unexpected(item.error());
  TYPES_TRY(r, FieldReader::Open(*item, n, typeName(type)));
  TxData d;
  d.type = type;
  // Each read advances i, so the optional tip and blob fields shift every later position without
  // separate index tables.
  size_t i = 0;
  TYPES_TRY(chainId, r.Uint256(i++, "chainId"));
  TYPES_TRY(nonce, r.Uint64(i++, "nonce"));
  if (type != kAccessListTxType) {
    TYPES_TRY(tip, r.Uint256(i++, "maxPriorityFeePerGas"));
    d.gasTipCap = tip;
  }
  TYPES_TRY(price, r.Uint256(i++, type == kAccessListTxType ? "gasPrice" : "maxFeePerGas"));
  TYPES_TRY(gas, r.Uint256(i++, "gas"));
  TYPES_TRY(to, r.Bytes_(i++, "to"));
  TYPES_TRY(value, r.Uint256(i++, "value"));
  TYPES_TRY(data, r.Bytes_(i++, "data"));
  TYPES_TRY(al, DecodeAccessList(r.At(i++)));
  if (type == kBlobTxType) {
    TYPES_TRY(blobFeeCap, r.Uint256(i++, "maxFeePerBlobGas"));
    TYPES_TRY(hashes, readHashes(r, i++, "blobVersionedHashes"));
    d.blobFeeCap = blobFeeCap;
    d.blobHashes = std::move(hashes);
  }
  TYPES_TRY(v, r.Uint256(i++, "yParity"));
  TYPES_TRY(rv, r.Uint256(i++, "r"));
  TYPES_TRY(sv, r.Uint256(i++, "s"));
  if (!to.empty()) {
    if (to.size() != Address::kSize) return Err(std::string("rlp: address must be 20 bytes for ") + typeName(type) + ".to");
    d.to = Address::FromView(to);
  } else if (type == kBlobTxType) {
    return Err("blob transaction must name a recipient");
  }
  if (v > uint256(1)) return Err("invalid y parity (want 0 or 1)");
  d.chainId = chainId;
  d.nonce = nonce;
  d.gasPrice = price;
  d.gas = gas;
  d.value = value;
  d.data = std::move(data);
  d.accessList = std::move(al);
  d.v = v;
  d.r = rv;
  d.s = sv;
  return d;
}

Result<TxData> DecodeEnvelope(BytesView input) {
  if (input.empty()) return Err("typed transaction too short");
  // EIP-2718 types end at 0x7f; a legacy transaction starts with an RLP list byte, 0xc0 or above,
  // and is refused here too.
  if (input[0] >= 0x80) return Err(kErrTxTypeNotSupported);
  return DecodeTypedBody(input[0], input.subspan(1));
}

}  // namespace eth::detail
