/*
 * Loops over partial reads until the requested size arrives, telling an end before the first byte
 * from one midway. Reads and writes add to the caller's running count, so chained calls total
 * their bytes. Memory-backed streams implement the same interfaces.
 */
#include "wire/stream.h"

#include <algorithm>
#include <cstring>

namespace orvane::wire {

eth::Error ErrEOF() { return eth::Error(eth::ErrorKind::kEndOfStream, "EOF"); }
eth::Error ErrUnexpectedEOF() {
  return eth::Error(eth::ErrorKind::kUnexpectedEndOfStream, "unexpected EOF");
}
bool IsEOF(const eth::Error& err) { return err.Is(eth::ErrorKind::kEndOfStream); }

void ReadFull(Reader& r, uint8_t* dst, size_t size, int64_t& count, ErrorSlot& err) {
  if (err) return;
  size_t got = 0;
  while (got < size) {
    auto n = r.Read(dst + got, size - got);
    if (!n) {
      err = n.error();
      // An end-of-stream error after 2 of 5 bytes becomes the unexpected kind; other errors pass
      // unchanged.
      if (got > 0 && IsEOF(*err)) err = ErrUnexpectedEOF();
      break;
    }
    if (*n == 0) {
      err = got == 0 ? ErrEOF() : ErrUnexpectedEOF();
      break;
    }
    got += *n;
  }
  count += static_cast<int64_t>(got);
}

void WriteFull(Writer& w, eth::BytesView src, int64_t& count, ErrorSlot& err) {
  if (err) return;
  if (auto st = w.Write(src.data(), src.size()); !st) {
    err = st.error();
    return;
  }
  // A failed write adds nothing here, whereas ReadFull counts a partial read.
  count += static_cast<int64_t>(src.size());
}

eth::Result<size_t> BytesReader::Read(uint8_t* dst, size_t size) {
  size_t n = std::min(size, Remaining());
  if (maxChunk_ != 0) n = std::min(n, maxChunk_);
  if (n == 0) return size_t{0};
  std::memcpy(dst, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

eth::Status BytesWriter::Write(const uint8_t* src, size_t size) {
  data_.insert(data_.end(), src, src + size);
  return {};
}

}  // namespace orvane::wire
