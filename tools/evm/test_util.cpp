/*
 * Turns the JSON of conformance test files into eth types and drives a run over them. The field
 * readers share one text lookup, and the numeric ones go through U256Text, so a bad field comes
 * back as an error value, not an exception. LoadAccounts builds a state from those readers.
 * ForEachTest collects the files, parses them and hands their tests to a callback; it and
 * OpenSkipList report and count failures themselves.
 */
#include "tools/evm/test_util.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include "ethlib/common/hex.h"
#include "ethlib/core/types/log.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/rlp/rlp.h"

namespace evmtool {

namespace fs = std::filesystem;
using eth::Err;

namespace {
// A j that is not an object finds nothing either, so it ends as a missing field. A bare JSON
// number is refused: values count only when quoted.
eth::Result<std::string> text(const json& j, const char* field) {
  auto it = j.find(field);
  if (it == j.end()) return Err(std::string("missing field \"") + field + "\"");
  if (!it->is_string()) return Err(std::string("field \"") + field + "\" is not a string");
  return it->get<std::string>();
}
}  // namespace

eth::Result<eth::uint256> U256Text(const std::string& s) {
  if (s.empty() || s == "0x" || s == "0X") return eth::uint256();
  if (eth::Has0xPrefix(s)) {
    // Leading zeros beyond 64 digits are still a 256-bit value.
    size_t i = 2;
    while (i + 64 < s.size() && s[i] == '0') ++i;
    // With 66 digits "00ab..." the text is 68 long, so i stops at 4 and 64 digits remain. A
    // nonzero digit ends the loop sooner, which leaves an oversized value its extra digits instead
    // of cutting it down.
    return eth::uint256::FromString("0x" + s.substr(i));
  }
  return eth::uint256::FromString(s);
}

eth::Result<eth::uint256> U256(const json& j, const char* field) {
  auto t = text(j, field);
  if (!t) return std::unexpected(t.error());
  auto v = U256Text(*t);
  if (!v) return Err(std::string("field \"") + field + "\": " + v.error().message);
  return v;
}

// Reads at full width first, so 0x10000000000000000 (2^64) is refused instead of wrapping to 0.
eth::Result<uint64_t> U64(const json& j, const char* field) {
  auto v = U256(j, field);
  if (!v) return std::unexpected(v.error());
  if (!v->FitsUint64()) return Err(std::string("field \"") + field + "\" exceeds 64 bits");
  return v->Low64();
}

eth::Result<eth::Bytes> Data(const json& j, const char* field) {
  auto t = text(j, field);
  if (!t) return std::unexpected(t.error());
  auto b = eth::FromHexLoose(*t);
  if (!b) return Err(std::string("field \"") + field + "\": " + b.error().message);
  return b;
}

eth::Result<eth::Address> Addr(const json& j, const char* field) {
  auto t = text(j, field);
  if (!t) return std::unexpected(t.error());
  auto a = eth::Address::FromHex(*t);
  if (!a) return Err(std::string("field \"") + field + "\": " + a.error().message);
  return a;
}

eth::Result<eth::Hash> Hash32(const json& j, const char* field) {
  auto t = text(j, field);
  if (!t) return std::unexpected(t.error());
  auto h = eth::Hash::FromHex(*t);
  if (!h) return Err(std::string("field \"") + field + "\": " + h.error().message);
  return h;
}

// Stops at the first bad account and leaves the earlier ones in state, so a caller must drop the
// state on error. Balance, nonce and code are all read before CreateAccount; only a storage error
// can leave an account half built. Storage may be absent, the other three may not.
eth::Status LoadAccounts(const json& accounts, eth::state::StateDB& state) {
  if (!accounts.is_object()) return Err("accounts must be an object");
  for (const auto& [key, acc] : accounts.items()) {
    auto addr = eth::Address::FromHex(key);
    if (!addr) return Err("account " + key + ": " + addr.error().message);
    auto balance = U256(acc, "balance");
    if (!balance) return Err("account " + key + ": " + balance.error().message);
    auto nonce = U64(acc, "nonce");
    if (!nonce) return Err("account " + key + ": " + nonce.error().message);
    auto code = Data(acc, "code");
    if (!code) return Err("account " + key + ": " + code.error().message);
    state.CreateAccount(*addr);
    state.SetBalance(*addr, *balance);
    state.SetNonce(*addr, *nonce);
    if (!code->empty()) state.SetCode(*addr, std::move(*code));
    if (auto st = acc.find("storage"); st != acc.end() && st->is_object()) {
      for (const auto& [k, v] : st->items()) {
        auto kk = U256Text(k);
        if (!kk) return Err("account " + key + " storage key " + k + ": " + kk.error().message);
        // Checked here because get<std::string>() throws on any other JSON type.
        if (!v.is_string()) return Err("account " + key + " storage value is not a string");
        auto vv = U256Text(v.get<std::string>());
        if (!vv) return Err("account " + key + " storage value: " + vv.error().message);
        state.SetState(*addr, *kk, *vv);
      }
    }
  }
  return {};
}

// The list header goes on last because it depends on the payload's length. No logs gives the hash
// of an empty list, not of empty input.
eth::Hash LogsHash(const std::vector<eth::Log>& logs) {
  eth::Bytes payload;
  for (const auto& l : logs) eth::AppendLogRLP(payload, l);
  return eth::Keccak256(eth::rlp::WrapList(payload));
}

// A path that names a file is taken whatever its extension; the .json filter applies only inside
// directories. Bad paths add a line to err, which may be null, and the rest are still collected.
std::vector<std::string> CollectJsonFiles(const std::vector<std::string>& paths, std::string* err) {
  std::vector<std::string> out;
  for (const auto& p : paths) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::end(it);
           it.increment(ec)) {
        if (it->is_regular_file() && it->path().extension() == ".json")
          out.push_back(it->path().string());
      }
      if (ec && err) *err += "cannot read " + p + ": " + ec.message() + "\n";
    } else if (fs::exists(p, ec)) {
      out.push_back(p);
    } else if (err) {
      *err += "no such file or directory: " + p + "\n";
    }
  }
  // Directory iteration has no fixed order; sorting keeps reports comparable between runs.
  std::sort(out.begin(), out.end());
  return out;
}

std::string Quote(const std::string& s) { return json(s).dump(); }

void ForEachTest(const std::vector<std::string>& paths, std::ostream& out, RunCounts& counts,
                 const TestFunc& fn) {
  std::string err;
  auto files = CollectJsonFiles(paths, &err);
  if (!err.empty()) {
    out << json{{"error", err}}.dump() << "\n";
    ++counts.failed;
  }
  for (const auto& f : files) {
    json doc;
    try {
      std::ifstream in(f);
      // A file that failed to open needs no check of its own: parsing the unreadable stream
      // throws, and the catch below reports it.
      doc = json::parse(in);
      if (!doc.is_object()) throw std::runtime_error("top level is not an object");
    } catch (const std::exception& e) {
      out << json{{"file", f}, {"pass", false}, {"error", std::string("malformed test file: ") + e.what()}}.dump() << "\n";
      ++counts.failed;
      continue;
    }
    for (const auto& [name, t] : doc.items()) {
      try {
        fn(f, name, t);
      } catch (const std::exception& e) {
        out << json{{"name", name}, {"pass", false}, {"error", std::string("malformed test: ") + e.what()}}.dump() << "\n";
        ++counts.failed;
      }
    }
  }
}

// An entry for the exact fork wins over "*". The pointer leads into entries, so it must not
// outlive this list.
const std::string* SkipList::Find(const std::string& name, const std::string& fork) const {
  auto it = entries.find({name, fork});
  if (it == entries.end()) it = entries.find({name, "*"});
  return it == entries.end() ? nullptr : &it->second;
}

eth::Result<SkipList> LoadSkipList(const std::string& path) {
  SkipList s;
  if (path.empty()) return s;
  std::ifstream in(path);
  if (!in) return Err("cannot read skip file " + path);
  std::string line;
  while (std::getline(in, line)) {
    // The line "foo * too  slow # later" is cut at '#' and stored as {foo, *} with the reason "too
    // slow". Lines left with fewer than two words are passed over, and a repeated name and fork
    // replaces the earlier reason.
    if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
    std::istringstream ls(line);
    std::string name, fork, reason, word;
    if (!(ls >> name >> fork)) continue;
    while (ls >> word) reason += (reason.empty() ? "" : " ") + word;
    s.entries[{name, fork}] = reason;
  }
  return s;
}

std::optional<SkipList> OpenSkipList(const std::string& path, std::ostream& out, RunCounts& counts) {
  auto skips = LoadSkipList(path);
  if (skips) return std::move(*skips);
  out << json{{"error", skips.error().message}}.dump() << "\n";
  ++counts.failed;
  return std::nullopt;
}

}  // namespace evmtool
