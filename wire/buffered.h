#pragma once
// Buffered reader and writer over a stream. The writer keeps bytes until Flush or until its
// buffer is full, so a burst of small frames costs one system call.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/stream.h"

namespace orvane::wire {

class BufferedReader : public Reader {
 public:
  BufferedReader(Reader& under, size_t size) : under_(under), buf_(size) {}
  eth::Result<size_t> Read(uint8_t* dst, size_t size) override;
  // Buffered: bytes read from the stream and not yet handed out; at 0 the next Read may wait.
  size_t Buffered() const { return end_ - start_; }
  // Peek: the buffered bytes, left in place for the next Read.
  eth::BytesView Peek() const { return eth::BytesView(buf_.data() + start_, end_ - start_); }

 private:
  Reader& under_;
  std::vector<uint8_t> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
};

class BufferedWriter : public Writer {
 public:
  BufferedWriter(Writer& under, size_t size) : under_(under), buf_(size) {}
  eth::Status Write(const uint8_t* src, size_t size) override;
  eth::Status Flush();
  size_t Buffered() const { return used_; }

 private:
  Writer& under_;
  std::vector<uint8_t> buf_;
  size_t used_ = 0;
};

}  // namespace orvane::wire
