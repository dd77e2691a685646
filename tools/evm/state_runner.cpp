#include "tools/evm/state_runner.h"

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>

#include "ethlib/core/chain_config.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/crypto/secp256k1.h"
#include "ethlib/state/trie_database.h"
#include "tools/evm/test_util.h"

namespace evmtool {

namespace {

using eth::Err;

// Skip list lines: "<test name> <fork or *> <reason...>"; '#' starts a comment.
struct SkipList {
  std::map<std::pair<std::string, std::string>, std::string> entries;
  const std::string* find(const std::string& name, const std::string& fork) const {
    auto it = entries.find({name, fork});
    if (it == entries.end()) it = entries.find({name, "*"});
    return it == entries.end() ? nullptr : &it->second;
  }
};

eth::Result<SkipList> loadSkips(const std::string& path) {
  SkipList s;
  if (path.empty()) return s;
  std::ifstream in(path);
  if (!in) return Err("cannot read skip file " + path);
  std::string line;
  while (std::getline(in, line)) {
    if (auto h = line.find('#'); h != std::string::npos) line.erase(h);
    std::istringstream ls(line);
    std::string name, fork, reason, word;
    if (!(ls >> name >> fork)) continue;
    while (ls >> word) reason += (reason.empty() ? "" : " ") + word;
    s.entries[{name, fork}] = reason;
  }
  return s;
}

struct TxTemplate {
  eth::Address from;
  std::optional<eth::Address> to;
  uint64_t nonce = 0;
  eth::uint256 gasPrice;
  std::vector<eth::Bytes> data;
  std::vector<eth::uint256> gasLimit;
  std::vector<eth::uint256> value;
};

eth::Result<TxTemplate> readTx(const json& t) {
  TxTemplate tx;
  auto key = Hash32(t, "secretKey");
  if (!key) return std::unexpected(key.error());
  eth::PrivateKey pk;
  std::copy(key->begin(), key->end(), pk.begin());
  auto from = eth::PrivateKeyToAddress(pk);
  if (!from) return std::unexpected(from.error());
  tx.from = *from;
  auto to = t.find("to");
  if (to != t.end() && to->is_string() && !to->get<std::string>().empty()) {
    auto a = Addr(t, "to");
    if (!a) return std::unexpected(a.error());
    tx.to = *a;
  }
  auto nonce = U64(t, "nonce");
  auto price = U256(t, "gasPrice");
  if (!nonce || !price) return Err("malformed transaction nonce or gasPrice");
  tx.nonce = *nonce;
  tx.gasPrice = *price;
  for (const auto& d : t.at("data")) {
    auto b = eth::FromHexLoose(d.get<std::string>());
    if (!b) return Err("malformed transaction data");
    tx.data.push_back(std::move(*b));
  }
  for (const auto& g : t.at("gasLimit")) {
    auto v = U256Text(g.get<std::string>());
    if (!v) return Err("malformed transaction gasLimit");
    tx.gasLimit.push_back(*v);
  }
  for (const auto& g : t.at("value")) {
    auto v = U256Text(g.get<std::string>());
    if (!v) return Err("malformed transaction value");
    tx.value.push_back(*v);
  }
  return tx;
}

struct CaseResult {
  eth::Hash root;
  eth::Hash logs;
  std::string txError;
};

eth::Result<CaseResult> runCase(const json& t, const TxTemplate& tpl, eth::vm::Fork fork,
                                size_t di, size_t gi, size_t vi) {
  auto db = eth::state::NewMemoryStateDatabase();
  eth::Hash preRoot;
  {
    eth::state::StateDB pre(db);
    if (auto s = LoadAccounts(t.at("pre"), pre); !s) return std::unexpected(s.error());
    auto r = pre.Commit(false);
    if (!r) return std::unexpected(r.error());
    preRoot = *r;
  }
  auto opened = eth::state::StateDB::Open(preRoot, db);
  if (!opened) return std::unexpected(opened.error());
  eth::state::StateDB& st = **opened;

  const json& env = t.at("env");
  eth::Header header;
  auto coinbase = Addr(env, "currentCoinbase");
  auto number = U64(env, "currentNumber");
  auto time = U64(env, "currentTimestamp");
  auto difficulty = U256(env, "currentDifficulty");
  auto gasLimit = U64(env, "currentGasLimit");
  if (!coinbase || !number || !time || !difficulty || !gasLimit) return Err("malformed env");
  header.coinbase = *coinbase;
  header.number = *number;
  header.time = *time;
  header.difficulty = *difficulty;
  header.gasLimit = *gasLimit;

  if (di >= tpl.data.size() || gi >= tpl.gasLimit.size() || vi >= tpl.value.size())
    return Err("post indexes out of range");
  eth::Message msg;
  msg.from = tpl.from;
  msg.to = tpl.to;
  msg.nonce = tpl.nonce;
  msg.gasPrice = tpl.gasPrice;
  msg.data = tpl.data[di];
  msg.value = tpl.value[vi];

  CaseResult cr;
  auto getHash = [](uint64_t n) { return eth::Keccak256(eth::AsView(std::to_string(n))); };
  eth::vm::EVM evm(eth::NewBlockContext(header, getHash), {msg.from, msg.gasPrice}, st, fork);
  eth::GasPool gp(header.gasLimit);
  int snap = st.Snapshot();
  eth::Result<eth::ExecutionResult> res = Err(eth::kErrGasUintOverflow);
  if (tpl.gasLimit[gi].FitsUint64()) {
    msg.gasLimit = tpl.gasLimit[gi].Low64();
    res = eth::ApplyMessage(evm, msg, gp);
  }
  if (!res) {
    st.RevertToSnapshot(snap);
    cr.txError = res.error().message;
  }
  // The suite's expectations include the block's (zero) reward to the beneficiary, paid after
  // the transaction is finalised: it re-creates a self-destructed beneficiary, or an absent one,
  // as an empty account under the rules that keep empty accounts.
  bool deleteEmpty = fork >= eth::vm::Fork::EIP158;
  st.Finalise(deleteEmpty);
  st.AddBalance(header.coinbase, eth::uint256());
  auto root = st.Commit(deleteEmpty);
  if (!root) return std::unexpected(root.error());
  cr.root = *root;
  cr.logs = LogsHash(st.Logs());
  return cr;
}

}  // namespace

RunCounts RunStateTests(const std::vector<std::string>& paths, const StateTestOptions& opts,
                        std::ostream& out) {
  RunCounts c;
  auto skips = loadSkips(opts.skipFile);
  if (!skips) {
    out << json{{"error", skips.error().message}}.dump() << "\n";
    ++c.failed;
    return c;
  }
  std::string err;
  auto files = CollectJsonFiles(paths, &err);
  if (!err.empty()) {
    out << json{{"error", err}}.dump() << "\n";
    ++c.failed;
  }
  for (const auto& f : files) {
    json doc;
    try {
      std::ifstream in(f);
      doc = json::parse(in);
      if (!doc.is_object()) throw std::runtime_error("top level is not an object");
    } catch (const std::exception& e) {
      out << json{{"file", f}, {"pass", false}, {"error", std::string("malformed test file: ") + e.what()}}.dump() << "\n";
      ++c.failed;
      continue;
    }
    for (const auto& [name, t] : doc.items()) {
      try {
        auto tpl = readTx(t.at("transaction"));
        if (!tpl) throw std::runtime_error(tpl.error().message);
        for (const auto& [forkName, posts] : t.at("post").items()) {
          if (!opts.fork.empty() && forkName != opts.fork) continue;
          auto fork = eth::vm::ParseForkName(forkName);
          size_t index = 0;
          for (const auto& p : posts) {
            json line{{"name", name}, {"fork", forkName}, {"index", index}};
            ++index;
            if (const std::string* why = skips->find(name, forkName)) {
              line["skipped"] = true;
              line["reason"] = *why;
              out << line.dump() << "\n";
              ++c.skipped;
              continue;
            }
            if (!fork) {
              line["pass"] = false;
              line["error"] = "unsupported fork";
              out << line.dump() << "\n";
              ++c.failed;
              continue;
            }
            const json& ix = p.at("indexes");
            auto r = runCase(t, *tpl, *fork, ix.at("data").get<size_t>(), ix.at("gas").get<size_t>(),
                             ix.at("value").get<size_t>());
            bool pass = false;
            if (!r) {
              line["error"] = r.error().message;
            } else {
              auto wantRoot = Hash32(p, "hash");
              auto wantLogs = Hash32(p, "logs");
              line["stateRoot"] = r->root.HexPrefixed();
              if (!wantRoot || !wantLogs) {
                line["error"] = "malformed post entry";
              } else if (r->root != *wantRoot) {
                line["error"] = "state root mismatch, want " + wantRoot->HexPrefixed() +
                                (r->txError.empty() ? "" : " (transaction: " + r->txError + ")");
              } else if (r->logs != *wantLogs) {
                line["error"] = "logs hash mismatch: " + r->logs.HexPrefixed() + ", want " +
                                wantLogs->HexPrefixed();
              } else {
                pass = true;
                if (!r->txError.empty()) line["error"] = r->txError;
              }
            }
            line["pass"] = pass;
            out << line.dump() << "\n";
            (pass ? c.passed : c.failed)++;
          }
        }
      } catch (const std::exception& e) {
        out << json{{"name", name}, {"pass", false}, {"error", std::string("malformed test: ") + e.what()}}.dump() << "\n";
        ++c.failed;
      }
    }
  }
  return c;
}

}  // namespace evmtool
