/*
 * Both classes gather small transfers in a fixed buffer and let large ones bypass it. The reader
 * refills only once drained. The writer empties itself when full, and leftovers wait for Flush.
 */
#include "wire/buffered.h"

#include <algorithm>
#include <cstring>

namespace orvane::wire {

eth::Result<size_t> BufferedReader::Read(uint8_t* dst, size_t size) {
  if (size == 0) return size_t{0};
  if (start_ == end_) {
    // A request at least as large as the buffer goes straight to the stream.
    if (size >= buf_.size()) return under_.Read(dst, size);
    auto n = under_.Read(buf_.data(), buf_.size());
    if (!n) return n;
    if (*n == 0) return size_t{0};
    start_ = 0;
    end_ = *n;
  }
  const size_t n = std::min(size, end_ - start_);
  std::memcpy(dst, buf_.data() + start_, n);
  start_ += n;
  return n;
}

eth::Status BufferedWriter::Write(const uint8_t* src, size_t size) {
  while (size > 0) {
    // Bypassing needs an empty buffer, or these bytes would overtake earlier ones.
    if (used_ == 0 && size >= buf_.size()) return under_.Write(src, size);
    const size_t n = std::min(size, buf_.size() - used_);
    std::memcpy(buf_.data() + used_, src, n);
    used_ += n;
    src += n;
    size -= n;
    if (used_ == buf_.size()) {
      if (auto st = Flush(); !st) return st;
    }
  }
  return {};
}

eth::Status BufferedWriter::Flush() {
  if (used_ == 0) return {};
  auto st = under_.Write(buf_.data(), used_);
  // Cleared even on failure, so a later Flush does not resend these bytes.
  used_ = 0;
  return st;
}

}  // namespace orvane::wire
