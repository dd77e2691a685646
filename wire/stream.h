#pragma once
// Byte streams for the framing codec, and the error values every codec operation shares.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"

namespace orvane::wire {

// Reader: Read fills up to `size` bytes and gives how many it read, 0 only at the plain end of
// the stream (never for size 0 requests, which callers do not make), or an error.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual eth::Result<size_t> Read(uint8_t* dst, size_t size) = 0;
};

// Writer: Write writes all `size` bytes or fails.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual eth::Status Write(const uint8_t* src, size_t size) = 0;
};

// ErrorSlot carries the first error of a chain of codec operations; once it holds one, every
// later operation on it does nothing.
using ErrorSlot = std::optional<eth::Error>;

// The plain end of the stream: nothing of the value being read had arrived yet.
eth::Error ErrEOF();
// The stream ended inside a value.
eth::Error ErrUnexpectedEOF();
bool IsEOF(const eth::Error& err);

// ReadFull reads exactly `size` bytes: ErrEOF when the stream ends before the first byte,
// ErrUnexpectedEOF when it ends after some of them. Adds what it read to `count`.
void ReadFull(Reader& r, uint8_t* dst, size_t size, int64_t& count, ErrorSlot& err);
void WriteFull(Writer& w, eth::BytesView src, int64_t& count, ErrorSlot& err);

// BytesReader reads from memory. A non-zero `maxChunk` caps every Read, which is how tests
// exercise peers whose bytes arrive a few at a time.
class BytesReader : public Reader {
 public:
  explicit BytesReader(eth::BytesView data, size_t maxChunk = 0) : data_(data), maxChunk_(maxChunk) {}
  eth::Result<size_t> Read(uint8_t* dst, size_t size) override;
  size_t Remaining() const { return data_.size() - pos_; }

 private:
  eth::BytesView data_;
  size_t maxChunk_;
  size_t pos_ = 0;
};

// BytesWriter appends to memory.
class BytesWriter : public Writer {
 public:
  eth::Status Write(const uint8_t* src, size_t size) override;
  const eth::Bytes& Data() const { return data_; }
  void Clear() { data_.clear(); }

 private:
  eth::Bytes data_;
};

}  // namespace orvane::wire
