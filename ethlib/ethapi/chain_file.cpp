#include "ethlib/ethapi/chain_file.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace eth::ethapi {
namespace {

constexpr size_t kImportBatch = 2500;
// A chain file larger than this is refused rather than read into memory.
constexpr size_t kMaxChainFileBytes = size_t(4) << 30;

bool gzipped(const std::string& path) { return path.size() > 3 && path.ends_with(".gz"); }

// Plain files go through zlib too: gzread passes data without a gzip header through unchanged,
// and gzwrite with mode "wT" writes it uncompressed.
Status writeAll(const std::string& path, const Bytes& data) {
  // O_EXCL: refuse to overwrite, atomically.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return Err("location would overwrite an existing file");
    return Err("open " + path + ": " + std::strerror(errno));
  }
  gzFile f = gzdopen(fd, gzipped(path) ? "wb" : "wbT");
  if (!f) {
    ::close(fd);
    return Err("open " + path + ": cannot start the writer");
  }
  size_t off = 0;
  while (off < data.size()) {
    unsigned n = unsigned(std::min<size_t>(data.size() - off, 1 << 20));
    if (gzwrite(f, data.data() + off, n) != int(n)) {
      gzclose(f);
      return Err("write " + path + ": failed");
    }
    off += n;
  }
  if (gzclose(f) != Z_OK) return Err("write " + path + ": failed to close");
  return {};
}

Result<Bytes> readAll(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return Err("open " + path + ": " + std::strerror(errno));
  Bytes out;
  std::vector<uint8_t> buf(1 << 20);
  for (;;) {
    int n = gzread(f, buf.data(), unsigned(buf.size()));
    if (n < 0) {
      int code = 0;
      std::string why = gzerror(f, &code);
      gzclose(f);
      return Err("read " + path + ": " + why);
    }
    if (n == 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + n);
    if (out.size() > kMaxChainFileBytes) {
      gzclose(f);
      return Err("read " + path + ": file too large");
    }
  }
  gzclose(f);
  return out;
}

}  // namespace

Status ExportChain(const BlockChain& chain, const std::string& path, uint64_t first, uint64_t last) {
  if (first > last) return Err("export failed: first (" + std::to_string(first) + ") is greater than last (" + std::to_string(last) + ")");
  uint64_t head = chain.CurrentBlock().Number();
  if (last > head) return Err("export failed: last block " + std::to_string(last) + " is beyond the head " + std::to_string(head));
  Bytes data;
  for (uint64_t n = first; n <= last; ++n) {
    auto block = chain.GetBlockByNumber(n);
    if (!block) return Err("export failed on #" + std::to_string(n) + ": not found");
    Append(data, block->Encode());
  }
  return writeAll(path, data);
}

Status ImportChain(BlockChain& chain, const std::string& path) {
  auto data = readAll(path);
  if (!data) return std::unexpected(data.error());
  BytesView rest(*data);
  std::vector<Block> batch;
  uint64_t index = 0;
  auto flush = [&]() -> Status {
    if (batch.empty()) return {};
    size_t failedAt = 0;
    auto r = chain.InsertChain(batch, &failedAt);
    if (!r) {
      return Err("import failed at block " + std::to_string(batch[failedAt].Number()) + ": " + r.error().message);
    }
    batch.clear();
    return {};
  };
  while (!rest.empty()) {
    BytesView after;
    auto item = rlp::DecodeFirst(rest, &after);
    if (!item) return Err("import failed at block index " + std::to_string(index) + ": " + item.error().message);
    auto block = Block::Decode(rest.first(rest.size() - after.size()));
    if (!block) return Err("import failed at block index " + std::to_string(index) + ": " + block.error().message);
    rest = after;
    ++index;
    // Block 0 is the chain's own genesis; a file that starts there carries it only for reference.
    if (block->Number() == 0) continue;
    // A batch must be consecutive: start a new one at a gap (the import then fails clearly).
    if (!batch.empty() && block->ParentHash() != batch.back().Hash()) {
      if (auto st = flush(); !st) return st;
    }
    batch.push_back(std::move(*block));
    if (batch.size() == kImportBatch) {
      if (auto st = flush(); !st) return st;
    }
  }
  return flush();
}

}  // namespace eth::ethapi
