#pragma once
// The framing integer: a count byte, then the magnitude big-endian in that many bytes. For a
// negative value the count byte carries 0xF0 on top of the count. This is not the Protocol
// Buffers varint.
//
//   0 -> 00        255 -> 01 FF        -1 -> F1 01        -2147483648 -> F8 FF FF FF FF 80 00 00 00
//
// Readers accept up to 8 magnitude bytes and non-minimal forms, keep the low 32 bits, and
// reject count bytes 09..EF and F9..FF ("Varint overflow") and F0 ("Varint does not allow
// negative zero"). Byte strings are an integer length followed by the bytes.

#include <cstdint>

#include "ethlib/common/bytes.h"
#include "wire/stream.h"

namespace orvane::wire {

inline constexpr const char* kErrInvalidLength = "Error: binary read invalid length";
inline constexpr const char* kErrReadOverflow = "Error: binary read overflow";
inline constexpr const char* kErrVarintOverflow = "Varint overflow";
inline constexpr const char* kErrNegativeZero = "Varint does not allow negative zero";

void WriteVarint(int32_t value, Writer& w, int64_t& count, ErrorSlot& err);
int32_t ReadVarint(Reader& r, int64_t& count, ErrorSlot& err);

void WriteByteSlice(eth::BytesView bytes, Writer& w, int64_t& count, ErrorSlot& err);
// A `limit` of 0 means none; otherwise both the length and the running count after the string
// must stay within it ("Error: binary read overflow").
eth::Bytes ReadByteSlice(Reader& r, int64_t limit, int64_t& count, ErrorSlot& err);

// FrameBuffered tells whether reading one byte string from the front of `buffered` would end
// without more input: the whole string is there, or its length is malformed.
bool FrameBuffered(eth::BytesView buffered);

}  // namespace orvane::wire
