#include "tools/devnet-consensus/block_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "ethlib/common/hex.h"
#include "ethlib/common/hex_json.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/rlp/rlp.h"

namespace orvane::devnet {

namespace fs = std::filesystem;
using nlohmann::json;

eth::Hash TxHash(eth::BytesView tx) { return eth::Keccak256(tx); }

eth::Bytes Block::DataHash() const {
  std::vector<eth::Bytes> items;
  items.reserve(txs.size());
  for (const auto& tx : txs) items.push_back(eth::rlp::EncodeBytes(tx));
  return eth::Keccak256(eth::rlp::EncodeList(items)).ToBytes();
}

eth::Bytes Block::Hash() const {
  eth::rlp::ListBuilder b;
  b.Bytes_(eth::AsView(chainId)).Uint(height).Uint(time).Uint(txs.size());
  b.Bytes_(lastBlockHash).Bytes_(lastAppHash).Bytes_(DataHash());
  return eth::Keccak256(b.Finish()).ToBytes();
}

namespace {

std::string sysError(const std::string& what, const fs::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

eth::Status fsyncPath(const fs::path& p, int flags) {
  int fd = ::open(p.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return eth::Err(sysError("open", p));
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) return eth::Err(sysError("fsync", p));
  return {};
}

json hexJSON(eth::BytesView b) { return eth::HexPrefixed(b); }

eth::Result<eth::Bytes> hexField(const json& j, const char* key) {
  if (!j.contains(key) || !j[key].is_string()) return eth::Err(std::string("missing field ") + key);
  return eth::ParseHexData(j[key].get<std::string>());
}

json toJSON(const Block& b) {
  json txs = json::array();
  for (const auto& tx : b.txs) txs.push_back(hexJSON(tx));
  json j = {{"chain_id", b.chainId},
            {"height", b.height},
            {"time", b.time},
            {"txs", txs},
            {"last_block_hash", hexJSON(b.lastBlockHash)},
            {"last_app_hash", hexJSON(b.lastAppHash)}};
  if (b.appHash) {
    j["app_hash"] = hexJSON(*b.appHash);
    json results = json::array();
    for (const auto& r : b.results) results.push_back({{"code", r.code}, {"data", hexJSON(r.data)}, {"log", r.log}});
    j["results"] = results;
  }
  return j;
}

eth::Result<Block> fromJSON(const json& j) {
  Block b;
  if (!j.is_object() || !j.contains("height") || !j["height"].is_number_unsigned() || !j.contains("time") ||
      !j["time"].is_number_unsigned() || !j.contains("txs") || !j["txs"].is_array()) {
    return eth::Err("not a block record");
  }
  b.chainId = j.value("chain_id", "");
  b.height = j["height"].get<uint64_t>();
  b.time = j["time"].get<uint64_t>();
  for (const auto& t : j["txs"]) {
    if (!t.is_string()) return eth::Err("tx is not a hex string");
    auto tx = eth::ParseHexData(t.get<std::string>());
    if (!tx) return std::unexpected(tx.error());
    b.txs.push_back(std::move(*tx));
  }
  auto last = hexField(j, "last_block_hash");
  auto lastApp = hexField(j, "last_app_hash");
  if (!last) return std::unexpected(last.error());
  if (!lastApp) return std::unexpected(lastApp.error());
  b.lastBlockHash = std::move(*last);
  b.lastAppHash = std::move(*lastApp);
  if (j.contains("app_hash")) {
    auto app = hexField(j, "app_hash");
    if (!app) return std::unexpected(app.error());
    b.appHash = std::move(*app);
    for (const auto& r : j.value("results", json::array())) {
      TxResult tr;
      tr.code = r.value("code", 0u);
      auto data = eth::ParseHexData(r.value("data", ""));
      if (!data) return std::unexpected(data.error());
      tr.data = std::move(*data);
      tr.log = r.value("log", "");
      b.results.push_back(std::move(tr));
    }
  }
  return b;
}

eth::Result<Block> readBlock(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return eth::Err(sysError("open", p));
  std::stringstream ss;
  ss << in.rdbuf();
  json j = json::parse(ss.str(), nullptr, false);
  if (j.is_discarded()) return eth::Err(p.string() + ": not valid JSON");
  auto b = fromJSON(j);
  if (!b) return eth::Err(p.string() + ": " + b.error().what());
  return b;
}

}  // namespace

eth::Status WriteFileAtomic(const fs::path& path, std::string_view content) {
  const fs::path tmp = path.string() + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return eth::Err(sysError("create", tmp));
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      auto err = sysError("write", tmp);
      ::close(fd);
      return eth::Err(err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    auto err = sysError("fsync", tmp);
    ::close(fd);
    return eth::Err(err);
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return eth::Err(sysError("rename", tmp));
  return fsyncPath(path.parent_path().empty() ? fs::path(".") : path.parent_path(), O_RDONLY | O_DIRECTORY);
}

fs::path BlockLog::fileOf(uint64_t height) const {
  char name[32];
  std::snprintf(name, sizeof(name), "%012llu.json", static_cast<unsigned long long>(height));
  return dir_ / name;
}

eth::Result<BlockLog> BlockLog::Open(const fs::path& dir) {
  BlockLog log;
  log.dir_ = dir / "blocks";
  std::error_code ec;
  fs::create_directories(log.dir_, ec);
  if (ec) return eth::Err("create " + log.dir_.string() + ": " + ec.message());
  // Heights are read in order until the first missing file; a later file would be a gap.
  for (uint64_t h = 1;; ++h) {
    const fs::path p = log.fileOf(h);
    if (!fs::exists(p)) break;
    auto b = readBlock(p);
    if (!b) return std::unexpected(b.error());
    if (b->height != h) return eth::Err(p.string() + ": holds height " + std::to_string(b->height));
    const eth::Bytes want = log.metas_.empty() ? eth::Bytes{} : log.metas_.back().hash;
    if (b->lastBlockHash != want) return eth::Err(p.string() + ": does not link to block " + std::to_string(h - 1));
    log.index(*b);
    log.metas_.push_back({b->Hash()});
    log.last_ = std::move(*b);
  }
  if (fs::exists(log.fileOf(log.Height() + 2))) {
    return eth::Err("block log " + log.dir_.string() + " has a gap after height " + std::to_string(log.Height()));
  }
  return log;
}

void BlockLog::index(const Block& block) {
  for (uint32_t i = 0; i < block.txs.size(); ++i) txs_[TxHash(block.txs[i])] = {block.height, i};
}

eth::Result<Block> BlockLog::Load(uint64_t height) const {
  if (height == 0 || height > Height()) return eth::Err("height " + std::to_string(height) + " is not in the log");
  if (height == Height()) return *last_;
  return readBlock(fileOf(height));
}

std::optional<BlockLog::TxLocation> BlockLog::FindTx(const eth::Hash& hash) const {
  auto it = txs_.find(hash);
  if (it == txs_.end()) return std::nullopt;
  return it->second;
}

eth::Status BlockLog::Write(const Block& block) const { return WriteFileAtomic(fileOf(block.height), toJSON(block).dump()); }

eth::Status BlockLog::Append(const Block& block) {
  if (block.height != Height() + 1) return eth::Err("block log: appending height " + std::to_string(block.height) + " after " + std::to_string(Height()));
  if (auto st = Write(block); !st) return st;
  return Appended(block);
}

eth::Status BlockLog::Appended(const Block& block) {
  if (block.height != Height() + 1) return eth::Err("block log: appending height " + std::to_string(block.height) + " after " + std::to_string(Height()));
  index(block);
  metas_.push_back({block.Hash()});
  last_ = block;
  return {};
}

eth::Status BlockLog::Commit(uint64_t height, const eth::Bytes& appHash, std::vector<TxResult> results) {
  auto b = Load(height);
  if (!b) return std::unexpected(b.error());
  b->appHash = appHash;
  b->results = std::move(results);
  if (auto st = Write(*b); !st) return st;
  return Committed(std::move(*b));
}

eth::Status BlockLog::Committed(Block block) {
  if (block.height == 0 || block.height > Height()) {
    return eth::Err("block log: committing height " + std::to_string(block.height) + " beyond " + std::to_string(Height()));
  }
  if (block.height == Height()) last_ = std::move(block);
  return {};
}

}  // namespace orvane::devnet
