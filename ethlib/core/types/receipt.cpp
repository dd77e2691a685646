/*
 * Encodes and decodes receipts in a consensus form, led by a type byte when the type is not 0, and
 * in a storage form that also keeps the transaction hash, contract address, gas used and derived
 * log fields. DecodeReceipt and DecodeReceiptItem choose between typed and plain input and meet in
 * decodeListItem; the storage decoders meet in decodeStoredItem. The status field and the log list
 * go through shared helpers, with a flag choosing the log form. Blooms are taken from the receipt
 * or the input as they are, not computed from the logs.
 */
#include "ethlib/core/types/receipt.h"

#include <algorithm>

#include "ethlib/core/types/rlp_fields.h"

namespace eth {
namespace {

void appendStatusField(Bytes& out, const Receipt& r) {
  // A state root and a status share this one field, and a non-empty postState wins. A status of 0
  // is written as an empty string, the form readStatusField takes for failure.
  if (!r.postState.empty()) {
    rlp::AppendBytes(out, r.postState);
  } else {
    rlp::AppendUint(out, r.status == kReceiptStatusFailed ? 0 : kReceiptStatusSuccessful);
  }
}

Status readStatusField(const rlp::Item& item, Receipt& r) {
  auto b = rlp::ToBytes(item);
  if (!b) return std::unexpected(Error(b.error().message + " for receipt.status"));
  // The length tells the two apart: 32 bytes are a root, and status then keeps its default. A
  // single 0x00 byte matches no branch and is refused.
  if (b->size() == Hash::kSize) {
    r.postState = eth::ToBytes(*b);
  } else if (b->empty()) {
    r.status = kReceiptStatusFailed;
  } else if (b->size() == 1 && (*b)[0] == 1) {
    r.status = kReceiptStatusSuccessful;
  } else {
    return Err("invalid receipt status (want a 32-byte root, 0x or 0x01)");
  }
  return {};
}

Status readLogs(const detail::FieldReader& fr, size_t i, bool stored, Receipt& r) {
  TYPES_TRY(items, fr.List(i, "logs"));
  r.logs.reserve(items.size());
  for (const auto& it : items) {
    auto log = stored ? DecodeLogForStorage(it) : DecodeLogRLP(it);
    if (!log) return std::unexpected(log.error());
    r.logs.push_back(std::move(*log));
  }
  return {};
}

void appendLogs(Bytes& out, const std::vector<Log>& logs, bool stored) {
  Bytes payload;
  for (const auto& l : logs) stored ? AppendLogForStorage(payload, l) : AppendLogRLP(payload, l);
  rlp::AppendHeader(out, payload.size(), true);
  Append(out, payload);
}

Result<Receipt> decodeStoredItem(const rlp::Item& item) {
  TYPES_TRY(fr, detail::FieldReader::Open(item, 7, 8, "stored receipt"));
  Receipt r;
  if (auto st = readStatusField(fr.At(0), r); !st) return std::unexpected(st.error());
  TYPES_TRY(cumulative, fr.Uint64(1, "cumulativeGasUsed"));
  TYPES_TRY(bloom, fr.Bytes_(2, "bloom"));
  TYPES_TRY(txHash, fr.Hash_(3, "txHash"));
  TYPES_TRY(contract, fr.Address_(4, "contractAddress"));
  if (auto st = readLogs(fr, 5, true, r); !st) return std::unexpected(st.error());
  TYPES_TRY(gasUsed, fr.Uint64(6, "gasUsed"));
  if (bloom.size() != Bloom::kSize) return Err("rlp: bloom must be 256 bytes for stored receipt.bloom");
  // The eighth field is written only for a non-zero type, so an explicit 0 is refused; the upper
  // bound also makes the narrowing to uint8_t lossless.
  if (fr.Size() > 7) {
    TYPES_TRY(type, fr.Uint64(7, "type"));
    if (type == 0 || type > 0x7f) return Err("invalid stored receipt type");
    r.type = uint8_t(type);
  }
  r.cumulativeGasUsed = cumulative;
  r.bloom = Bloom::FromView(bloom);
  r.txHash = txHash;
  r.contractAddress = contract;
  r.gasUsed = gasUsed;
  return r;
}

Result<Receipt> decodeListItem(const rlp::Item& item) {
  TYPES_TRY(fr, detail::FieldReader::Open(item, 4, "receipt"));
  Receipt r;
  if (auto st = readStatusField(fr.At(0), r); !st) return std::unexpected(st.error());
  TYPES_TRY(cumulative, fr.Uint64(1, "cumulativeGasUsed"));
  TYPES_TRY(bloom, fr.Bytes_(2, "bloom"));
  if (bloom.size() != Bloom::kSize) return Err("rlp: bloom must be 256 bytes for receipt.bloom");
  if (auto st = readLogs(fr, 3, false, r); !st) return std::unexpected(st.error());
  r.cumulativeGasUsed = cumulative;
  r.bloom = Bloom::FromView(bloom);
  return r;
}

// A typed receipt's binary form starts with its type byte (1 to 0x7f), below every list prefix.
bool isTypedForm(BytesView input) { return !input.empty() && input[0] < 0x80; }

Result<Receipt> decodeTyped(BytesView input) {
  // Reading input[0] needs a non-empty input, which both callers ensure through isTypedForm. Type
  // 0 is refused because such receipts are written as a bare list.
  if (input[0] == 0) return Err("invalid receipt type 0");
  auto item = rlp::Decode(input.subspan(1));
  if (!item) return std::unexpected(item.error());
  auto r = decodeListItem(*item);
  if (r) r->type = input[0];
  return r;
}

}  // namespace

Receipt NewReceipt(BytesView root, bool failed, uint64_t cumulativeGasUsed) {
  Receipt r;
  // An empty root leaves postState empty, so the status is what gets encoded; with a root, status
  // is set but not written. The logs and bloom are left to the caller.
  r.postState = eth::ToBytes(root);
  r.status = failed ? kReceiptStatusFailed : kReceiptStatusSuccessful;
  r.cumulativeGasUsed = cumulativeGasUsed;
  return r;
}

Bytes EncodeReceipt(const Receipt& r) {
  Bytes payload;
  payload.reserve(300);
  appendStatusField(payload, r);
  rlp::AppendUint(payload, r.cumulativeGasUsed);
  rlp::AppendBytes(payload, r.bloom);
  appendLogs(payload, r.logs, false);
  Bytes out;
  // The type byte stands in front of the list and is not counted in its length.
  if (r.type != 0) out.push_back(r.type);
  rlp::AppendHeader(out, payload.size(), true);
  Append(out, payload);
  return out;
}

Result<Receipt> DecodeReceiptItem(const rlp::Item& item) {
  // Inside another list a typed receipt is a byte string holding the type byte and the list, while
  // a plain one is a nested list.
  if (item.isList) return decodeListItem(item);
  if (!isTypedForm(item.payload)) return Err("rlp: expected list or typed receipt for receipt");
  return decodeTyped(item.payload);
}

Result<Receipt> DecodeReceipt(BytesView input) {
  if (isTypedForm(input)) return decodeTyped(input);
  auto item = rlp::Decode(input);
  if (!item) return std::unexpected(item.error());
  if (!item->isList) return Err("rlp: expected list for receipt");
  return decodeListItem(*item);
}

namespace {

// appendReceiptForStorage appends r's stored form to out; fields is scratch space that a caller
// encoding many receipts reuses, so a block's receipts cost no allocation each.
void appendReceiptForStorage(Bytes& out, const Receipt& r, Bytes& fields) {
  // Without this each receipt would also carry the fields of the ones before it.
  fields.clear();
  appendStatusField(fields, r);
  rlp::AppendUint(fields, r.cumulativeGasUsed);
  rlp::AppendBytes(fields, r.bloom);
  rlp::AppendBytes(fields, r.txHash);
  rlp::AppendBytes(fields, r.contractAddress);
  appendLogs(fields, r.logs, true);
  rlp::AppendUint(fields, r.gasUsed);
  if (r.type != 0) rlp::AppendUint(fields, uint64_t(r.type));
  rlp::AppendHeader(out, fields.size(), true);
  Append(out, fields);
}

// A stored receipt without logs takes about this many bytes (most of it the bloom).
constexpr size_t kStoredReceiptSize = 340;

}  // namespace

Bytes EncodeReceiptForStorage(const Receipt& r) {
  Bytes out, fields;
  fields.reserve(kStoredReceiptSize);
  out.reserve(kStoredReceiptSize + 9);
  appendReceiptForStorage(out, r, fields);
  return out;
}

Result<Receipt> DecodeReceiptForStorage(BytesView input) {
  auto item = rlp::Decode(input);
  if (!item) return std::unexpected(item.error());
  return decodeStoredItem(*item);
}

Bytes EncodeReceiptsForStorage(const Receipts& rs) {
  // A block's receipts run to hundreds of kilobytes: they are written once, after room for the
  // list header, instead of being gathered and then copied behind it.
  constexpr size_t kHeaderRoom = 9;
  Bytes out(kHeaderRoom), fields;
  fields.reserve(kStoredReceiptSize);
  out.reserve(kHeaderRoom + rs.size() * (kStoredReceiptSize + 128));
  for (const auto& r : rs) appendReceiptForStorage(out, r, fields);
  Bytes header;
  rlp::AppendHeader(header, out.size() - kHeaderRoom, true);
  // A 1,000-byte payload has the three-byte header f9 03 e8, so 6 of the 9 bytes are unused: the
  // header is copied to offsets 6 to 8, right before the payload, and the first 6 bytes are
  // dropped. With no receipts the result is just c0.
  const size_t unused = kHeaderRoom - header.size();
  std::copy(header.begin(), header.end(), out.begin() + ptrdiff_t(unused));
  out.erase(out.begin(), out.begin() + ptrdiff_t(unused));
  return out;
}

Result<Receipts> DecodeReceiptsForStorage(BytesView input) {
  auto items = rlp::DecodeList(input);
  if (!items) return std::unexpected(items.error());
  Receipts out;
  out.reserve(items->size());
  for (const auto& it : *items) {
    auto r = decodeStoredItem(it);
    // One bad receipt fails the whole call; no partial list is returned.
    if (!r) return std::unexpected(r.error());
    out.push_back(std::move(*r));
  }
  return out;
}

Bloom CreateBloom(const Receipts& rs) {
  Bloom b;
  // The blooms are ORed together, so each receipt's own bloom has to be set beforehand.
  for (const auto& r : rs) b |= r.bloom;
  return b;
}

}  // namespace eth
