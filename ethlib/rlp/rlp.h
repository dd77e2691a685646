#pragma once
// Recursive Length Prefix encoding: the canonical serialisation of Ethereum values.
// Encoding appends to a buffer; decoding is strict (canonical sizes, minimal integers) and
// borrows from the input, so an Item is only valid while its input is.

#include <cstdint>
#include <span>
#include <vector>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"

namespace eth::rlp {

// ---- Encoding -------------------------------------------------------------------------------

// Encode a byte string (a single byte below 0x80 is its own encoding).
Bytes EncodeBytes(BytesView data);
void AppendBytes(Bytes& out, BytesView data);
// Encode an unsigned integer in its minimal big-endian form (zero is the empty string 0x80).
Bytes EncodeUint(uint64_t v);
Bytes EncodeUint(const uint256& v);
void AppendUint(Bytes& out, uint64_t v);
void AppendUint(Bytes& out, const uint256& v);
// Wrap already-encoded items (concatenated in payload) in a list header.
Bytes WrapList(BytesView payload);
// Encode a list of already-encoded items.
Bytes EncodeList(std::span<const Bytes> items);
// Append just the header for a string or list of the given payload length.
void AppendHeader(Bytes& out, size_t payloadLen, bool isList);

// ListBuilder collects encoded items and wraps them once at the end.
class ListBuilder {
 public:
  ListBuilder& Bytes_(BytesView b) { AppendBytes(payload_, b); return *this; }
  ListBuilder& Uint(uint64_t v) { AppendUint(payload_, v); return *this; }
  ListBuilder& Uint(const uint256& v) { AppendUint(payload_, v); return *this; }
  ListBuilder& Raw(BytesView encoded) { Append(payload_, encoded); return *this; }
  Bytes Finish() const { return WrapList(payload_); }

 private:
  Bytes payload_;
};

// ---- Decoding -------------------------------------------------------------------------------

struct Item {
  bool isList = false;
  BytesView payload;  // the string's bytes, or the list's concatenated encoded items
  BytesView raw;      // the whole encoding including its header
};

// Decode exactly one value occupying all of input. Errors (texts are stable):
//   "rlp: empty input", "rlp: value size exceeds available input length",
//   "rlp: non-canonical size information", "rlp: non-canonical integer (leading zero bytes)"
//   (integers only), "rlp: input contains more than one value", "rlp: expected string",
//   "rlp: expected list", "rlp: uint overflow".
Result<Item> Decode(BytesView input);
// DecodeFirst reads one value from the front of input and reports the rest (stream reading).
Result<Item> DecodeFirst(BytesView input, BytesView* rest);
// The items of a list.
Result<std::vector<Item>> ListItems(const Item& list);
Result<std::vector<Item>> DecodeList(BytesView input);
// Validate decodes input as one value and checks every nested item's framing too (Decode and
// ListItems only look one level deep). Lists nested deeper than kMaxDepth are refused with
// "rlp: nesting too deep".
inline constexpr int kMaxDepth = 1024;
Status Validate(BytesView input);

// Typed views of a string item. Integers must be minimal (no leading zeros).
Result<uint64_t> ToUint64(const Item& item);
Result<uint256> ToUint256(const Item& item);
Result<BytesView> ToBytes(const Item& item);  // errors on a list
Result<Hash> ToHash(const Item& item);        // exactly 32 bytes
Result<Address> ToAddress(const Item& item);  // exactly 20 bytes

}  // namespace eth::rlp
