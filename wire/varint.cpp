#include "wire/varint.h"

#include <algorithm>

namespace orvane::wire {

namespace {

int magnitudeSize(uint64_t m) {
  int size = 0;
  while (m != 0) {
    ++size;
    m >>= 8;
  }
  return size;
}

// Byte strings are filled as their bytes arrive, so a peer that announces a large length but
// sends little costs no more memory than what it actually sent.
constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

void WriteVarint(int32_t value, Writer& w, int64_t& count, ErrorSlot& err) {
  const bool negative = value < 0;
  // The negation wraps for the most negative value, whose magnitude then sign-extends to
  // eight bytes; peers write it that way, so it is kept.
  const int32_t wrapped = negative ? static_cast<int32_t>(0u - static_cast<uint32_t>(value)) : value;
  const uint64_t magnitude = static_cast<uint64_t>(static_cast<int64_t>(wrapped));
  const int size = magnitudeSize(magnitude);
  const uint8_t head = static_cast<uint8_t>(negative ? 0xF0 + size : size);
  WriteFull(w, eth::BytesView(&head, 1), count, err);
  if (size == 0) return;
  uint8_t buf[8];
  for (int i = 0; i < size; ++i) buf[i] = static_cast<uint8_t>(magnitude >> (8 * (size - 1 - i)));
  WriteFull(w, eth::BytesView(buf, static_cast<size_t>(size)), count, err);
}

int32_t ReadVarint(Reader& r, int64_t& count, ErrorSlot& err) {
  uint8_t head = 0;
  ReadFull(r, &head, 1, count, err);
  if (err) return 0;
  const bool negative = (head >> 4) == 0x0F;
  const int size = negative ? (head & 0x0F) : head;
  if (size > 8) {
    err = eth::Error(kErrVarintOverflow);
    return 0;
  }
  if (size == 0) {
    if (negative) err = eth::Error(kErrNegativeZero);
    return 0;
  }
  uint8_t buf[8];
  ReadFull(r, buf, static_cast<size_t>(size), count, err);
  if (err) return 0;
  uint64_t magnitude = 0;
  for (int i = 0; i < size; ++i) magnitude = (magnitude << 8) | buf[i];
  uint32_t low = static_cast<uint32_t>(magnitude);
  if (negative) low = 0u - low;
  return static_cast<int32_t>(low);
}

void WriteByteSlice(eth::BytesView bytes, Writer& w, int64_t& count, ErrorSlot& err) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    if (!err) err = eth::Error(kErrInvalidLength);
    return;
  }
  WriteVarint(static_cast<int32_t>(bytes.size()), w, count, err);
  WriteFull(w, bytes, count, err);
}

eth::Bytes ReadByteSlice(Reader& r, int64_t limit, int64_t& count, ErrorSlot& err) {
  const int32_t length = ReadVarint(r, count, err);
  if (err) return {};
  if (length < 0) {
    err = eth::Error(kErrInvalidLength);
    return {};
  }
  if (limit != 0 && limit < std::max<int64_t>(length, count + length)) {
    err = eth::Error(kErrReadOverflow);
    return {};
  }
  eth::Bytes out;
  const size_t total = static_cast<size_t>(length);
  size_t have = 0;
  // One exact read of `total` bytes, done in chunks: the end-of-stream condition depends on
  // whether any byte of the whole string had arrived.
  while (have < total) {
    const size_t step = std::min(kReadChunk, total - have);
    out.resize(have + step);
    int64_t got = 0;
    ReadFull(r, out.data() + have, step, got, err);
    count += got;
    have += static_cast<size_t>(got);
    if (err) {
      if (have > 0 && IsEOF(*err)) err = ErrUnexpectedEOF();
      return {};
    }
  }
  return out;
}

bool FrameBuffered(eth::BytesView buffered) {
  if (buffered.empty()) return false;
  const uint8_t head = buffered[0];
  // Negative lengths, oversized counts and negative zero are refused by the reader at once.
  if ((head >> 4) == 0x0F || head > 8) return true;
  const size_t size = head;
  if (buffered.size() < 1 + size) return false;
  uint64_t magnitude = 0;
  for (size_t i = 0; i < size; ++i) magnitude = (magnitude << 8) | buffered[1 + i];
  // The reader keeps the low 32 bits; a negative result is refused at once.
  const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(magnitude));
  if (length < 0) return true;
  return buffered.size() - 1 - size >= static_cast<size_t>(length);
}

}  // namespace orvane::wire
