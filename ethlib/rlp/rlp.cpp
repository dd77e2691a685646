/*
 * Writes and reads RLP values over byte buffers. The encoders append to an output buffer and let
 * AppendHeader pick the short or long header form, while the list encoders expect items that are
 * already encoded. Decoding rests on readHeader, which checks the framing of one value, and
 * DecodeFirst, which turns that header into views of the input. Decode, ListItems and Validate
 * build on DecodeFirst, and the typed readers then check an Item's kind and width. Nothing is kept
 * between calls.
 */
#include "ethlib/rlp/rlp.h"

#include <cstring>

namespace eth::rlp {

namespace {

constexpr uint8_t kStringOffset = 0x80;
constexpr uint8_t kListOffset = 0xc0;
constexpr size_t kShortLimit = 55;  // longest payload whose length fits in the header byte

// Zero gives 0 and 256 gives 2, so the result is the width without leading zero bytes.
unsigned byteLen(uint64_t v) {
  unsigned n = 0;
  while (v) {
    ++n;
    v >>= 8;
  }
  return n;
}

// len must be at most 8, since a larger one would shift a 64-bit value by 64 or more.
void appendBigEndian(Bytes& out, uint64_t v, unsigned len) {
  for (unsigned i = len; i > 0; --i) out.push_back(uint8_t(v >> (8 * (i - 1))));
}

// The header of one value: where its payload starts and how long it is.
struct Header {
  bool isList = false;
  size_t offset = 0;  // header length
  size_t length = 0;  // payload length
};

Result<Header> readHeader(BytesView in) {
  if (in.empty()) return Err("rlp: empty input");
  const uint8_t b = in[0];
  Header h;
  // With offset 0 the byte is both header and payload, so payload and raw are the same view in
  // DecodeFirst.
  if (b < kStringOffset) {  // a single byte is its own encoding
    h.offset = 0;
    h.length = 1;
    return h;
  }
  h.isList = b >= kListOffset;
  const uint8_t base = h.isList ? kListOffset : kStringOffset;
  const uint8_t small = b - base;
  if (small <= kShortLimit) {
    h.offset = 1;
    h.length = small;
    if (h.length > in.size() - 1) return Err("rlp: value size exceeds available input length");
    // A lone byte below 0x80 must be written as itself, not as a one-byte string.
    if (!h.isList && h.length == 1 && in[1] < kStringOffset)
      return Err("rlp: non-canonical size information");
    return h;
  }
  // 0xb8 gives 56 - 55 = 1 length byte and 0xff gives 63 - 55 = 8, so the length fits in 64 bits.
  const size_t lenOfLen = small - kShortLimit;  // 1..8
  if (lenOfLen > in.size() - 1) return Err("rlp: value size exceeds available input length");
  // in[1] exists because lenOfLen is at least 1 and was just checked against the input.
  if (in[1] == 0) return Err("rlp: non-canonical size information");
  uint64_t len = 0;
  for (size_t i = 0; i < lenOfLen; ++i) len = (len << 8) | in[1 + i];
  // Lengths up to 55 have a one-byte header, so b8 37 is refused where b7 would do.
  if (len <= kShortLimit) return Err("rlp: non-canonical size information");
  h.offset = 1 + lenOfLen;
  // Subtracting from the input size, rather than adding offset and len, keeps a huge len from
  // wrapping past the check.
  if (len > in.size() - h.offset) return Err("rlp: value size exceeds available input length");
  h.length = size_t(len);
  return h;
}

// An empty payload passes and stands for zero, while the single byte 0x00 is refused as a leading
// zero.
Result<BytesView> integerPayload(const Item& item, size_t maxBytes) {
  if (item.isList) return Err("rlp: expected string");
  BytesView p = item.payload;
  if (p.size() > maxBytes) return Err("rlp: uint overflow");
  if (!p.empty() && p[0] == 0) return Err("rlp: non-canonical integer (leading zero bytes)");
  return p;
}

template <size_t N>
Result<FixedBytes<N>> toFixed(const Item& item, const char* sizeError) {
  if (item.isList) return Err("rlp: expected string");
  if (item.payload.size() != N) return Err(sizeError);
  FixedBytes<N> f;
  std::memcpy(f.data(), item.payload.data(), N);
  return f;
}

// Siblings are handled by the loop and only lists recurse, so stack use follows nesting and not
// item count. Validate starts at depth 1 for the outer list's payload, so 1024 nested lists pass
// and one more is refused.
Status validateTree(BytesView input, int depth) {
  // Deep nesting is legal RLP but no Ethereum structure needs more; refusing it keeps a hostile
  // input from exhausting the stack.
  if (depth > kMaxDepth) return Err("rlp: nesting too deep");
  while (!input.empty()) {
    BytesView rest;
    auto item = DecodeFirst(input, &rest);
    if (!item) return std::unexpected(item.error());
    if (item->isList) {
      if (auto st = validateTree(item->payload, depth + 1); !st) return st;
    }
    input = rest;
  }
  return {};
}

}  // namespace

// ---- Encoding -------------------------------------------------------------------------------

void AppendHeader(Bytes& out, size_t payloadLen, bool isList) {
  // A list payload of 1024 bytes needs two length bytes: 0xc0 + 55 + 2 = f9, then 04 00. The
  // single-byte string case must be settled by the caller, as AppendBytes does.
  const uint8_t base = isList ? kListOffset : kStringOffset;
  if (payloadLen <= kShortLimit) {
    out.push_back(uint8_t(base + payloadLen));
    return;
  }
  const unsigned n = byteLen(payloadLen);
  out.push_back(uint8_t(base + kShortLimit + n));
  appendBigEndian(out, payloadLen, n);
}

void AppendBytes(Bytes& out, BytesView data) {
  if (data.size() == 1 && data[0] < kStringOffset) {
    out.push_back(data[0]);
    return;
  }
  // Nine covers the largest header: one prefix byte and eight length bytes.
  out.reserve(out.size() + data.size() + 9);
  AppendHeader(out, data.size(), false);
  Append(out, data);
}

Bytes EncodeBytes(BytesView data) {
  Bytes out;
  AppendBytes(out, data);
  return out;
}

// Zero becomes the empty string, not 0x00, to match what integerPayload accepts. 1024 needs two
// bytes and becomes 82 04 00.
void AppendUint(Bytes& out, uint64_t v) {
  if (v == 0) {
    out.push_back(kStringOffset);
  } else if (v < kStringOffset) {
    out.push_back(uint8_t(v));
  } else {
    const unsigned n = byteLen(v);
    out.push_back(uint8_t(kStringOffset + n));
    appendBigEndian(out, v, n);
  }
}

void AppendUint(Bytes& out, const uint256& v) {
  if (v.FitsUint64()) return AppendUint(out, v.Low64());
  // Here n runs from 9 to 32, so the short header always suffices, and copying the last n bytes
  // drops the leading zeros. 2^64 gives 89, 01 and eight zero bytes.
  const auto be = v.ToBigEndian();
  const unsigned n = v.ByteLen();
  out.push_back(uint8_t(kStringOffset + n));
  out.insert(out.end(), be.end() - n, be.end());
}

Bytes EncodeUint(uint64_t v) {
  Bytes out;
  AppendUint(out, v);
  return out;
}

Bytes EncodeUint(const uint256& v) {
  Bytes out;
  AppendUint(out, v);
  return out;
}

Bytes WrapList(BytesView payload) {
  Bytes out;
  out.reserve(payload.size() + 9);
  AppendHeader(out, payload.size(), true);
  Append(out, payload);
  return out;
}

Bytes EncodeList(std::span<const Bytes> items) {
  // The header precedes the items and depends on their total size, so sizes are summed first. No
  // items gives c0.
  size_t total = 0;
  for (const auto& i : items) total += i.size();
  Bytes out;
  out.reserve(total + 9);
  AppendHeader(out, total, true);
  for (const auto& i : items) Append(out, i);
  return out;
}

// ---- Decoding -------------------------------------------------------------------------------

Result<Item> DecodeFirst(BytesView input, BytesView* rest) {
  auto h = readHeader(input);
  if (!h) return std::unexpected(h.error());
  // readHeader has already bounded offset plus length by the input size, so the views below stay
  // in range.
  const size_t total = h->offset + h->length;
  Item item;
  item.isList = h->isList;
  item.payload = input.subspan(h->offset, h->length);
  item.raw = input.first(total);
  if (rest) *rest = input.subspan(total);
  return item;
}

Result<Item> Decode(BytesView input) {
  BytesView rest;
  auto item = DecodeFirst(input, &rest);
  if (!item) return item;
  if (!rest.empty()) return Err("rlp: input contains more than one value");
  return item;
}

Result<std::vector<Item>> ListItems(const Item& list) {
  if (!list.isList) return Err("rlp: expected list");
  std::vector<Item> items;
  BytesView in = list.payload;
  while (!in.empty()) {
    // Passing in as both source and rest works because input is taken by value. Each success
    // consumes at least one byte, so the loop ends.
    auto item = DecodeFirst(in, &in);
    if (!item) return std::unexpected(item.error());
    items.push_back(*item);
  }
  return items;
}

Result<std::vector<Item>> DecodeList(BytesView input) {
  auto item = Decode(input);
  if (!item) return std::unexpected(item.error());
  return ListItems(*item);
}

// Only framing is checked. A string with leading zeros passes, since nothing here tells whether it
// is meant as an integer.
Status Validate(BytesView input) {
  auto item = Decode(input);
  if (!item) return std::unexpected(item.error());
  if (!item->isList) return {};
  return validateTree(item->payload, 1);
}

Result<uint64_t> ToUint64(const Item& item) {
  // The 8-byte limit keeps the shifts from losing high bits; an empty payload leaves v at 0.
  auto p = integerPayload(item, 8);
  if (!p) return std::unexpected(p.error());
  uint64_t v = 0;
  for (uint8_t b : *p) v = (v << 8) | b;
  return v;
}

Result<uint256> ToUint256(const Item& item) {
  auto p = integerPayload(item, 32);
  if (!p) return std::unexpected(p.error());
  return uint256::FromBigEndian(*p);
}

Result<BytesView> ToBytes(const Item& item) {
  if (item.isList) return Err("rlp: expected string");
  return item.payload;
}

Result<Hash> ToHash(const Item& item) {
  auto f = toFixed<32>(item, "rlp: hash must be 32 bytes");
  if (!f) return std::unexpected(f.error());
  return Hash(*f);
}

Result<Address> ToAddress(const Item& item) {
  auto f = toFixed<20>(item, "rlp: address must be 20 bytes");
  if (!f) return std::unexpected(f.error());
  return Address(*f);
}

}  // namespace eth::rlp
