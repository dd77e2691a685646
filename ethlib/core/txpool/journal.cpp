/*
 * Keeps transactions in a file as back-to-back encodings without separators, so Load finds where
 * each record ends by decoding it. The calls belong in the order Load, Rotate, Insert: Load only
 * reads, Rotate rewrites the file and opens writer_, and Insert appends through it. Rotating
 * before loading would replace the stored transactions unread.
 */
#include "ethlib/core/txpool/journal.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "ethlib/log/logger.h"

namespace eth::txpool {

namespace {
// Reads errno, so call it before any other library call can overwrite the failure's cause.
Error ioError(const std::string& what, const std::string& path) {
  return Error(what + " " + path + ": " + std::strerror(errno));
}

Status writeAll(std::FILE* f, const Bytes& data, const std::string& path) {
  if (data.empty()) return {};
  if (std::fwrite(data.data(), 1, data.size(), f) != data.size()) return std::unexpected(ioError("write", path));
  return {};
}
}  // namespace

Status Journal::Load(const std::function<bool(const Transaction&)>& add) {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec)) return {};
  std::ifstream in(path_, std::ios::binary);
  if (!in) return std::unexpected(ioError("open", path_));
  const Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BytesView rest(data);
  size_t total = 0, dropped = 0;
  while (!rest.empty()) {
    BytesView next;
    auto tx = Transaction::DecodeFirst(rest, &next);
    if (!tx) {
      // A crash while appending leaves a partial record at the end; the rotation that follows
      // the load rewrites the file without it.
      log::Warn("Damaged local transaction journal", "path", path_, "err", tx.error().message);
      break;
    }
    rest = next;
    ++total;
    if (!add(*tx)) ++dropped;
  }
  log::Info("Loaded local transaction journal", "transactions", uint64_t(total), "dropped", uint64_t(dropped));
  return {};
}

Status Journal::Insert(const Transaction& tx) {
  if (!writer_) return Err("no active journal");
  if (auto s = writeAll(writer_, tx.Encode(), path_); !s) return s;
  // Hands each record to the kernel so that it outlives a crash of the process; only Rotate also
  // syncs to disk.
  if (std::fflush(writer_) != 0) return std::unexpected(ioError("flush", path_));
  return {};
}

Status Journal::Rotate(const std::vector<Transaction>& txs) {
  // After the rename the old handle would still append to the replaced file. writer_ then stays
  // null until the reopening below, so after a failed rotation Insert returns an error.
  Close();
  const std::string tmp = path_ + ".new";
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return std::unexpected(ioError("create", tmp));
  for (const auto& tx : txs) {
    if (auto s = writeAll(f, tx.Encode(), tmp); !s) {
      std::fclose(f);
      return s;
    }
  }
  // The contents must reach the disk before the rename, or a crash could leave the journal's name
  // on an incomplete file.
  if (std::fflush(f) != 0 || ::fsync(fileno(f)) != 0) {
    auto e = ioError("sync", tmp);
    std::fclose(f);
    return std::unexpected(e);
  }
  std::fclose(f);
  std::error_code ec;
  std::filesystem::rename(tmp, path_, ec);
  if (ec) return Err("rename " + tmp + ": " + ec.message());
  writer_ = std::fopen(path_.c_str(), "ab");
  if (!writer_) return std::unexpected(ioError("open", path_));
  log::Info("Regenerated local transaction journal", "transactions", uint64_t(txs.size()));
  return {};
}

void Journal::Close() {
  if (writer_) {
    std::fclose(writer_);
    writer_ = nullptr;
  }
}

}  // namespace eth::txpool
