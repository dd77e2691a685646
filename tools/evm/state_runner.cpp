/*
 * Runs state tests: one transaction on a given set of accounts, judged by the resulting state root
 * and the hash of its logs. RunStateTests reads the transaction of each test once into a
 * TxTemplate through readTx, then walks the expected results of each fork and lets runCase pick
 * one data, gas and value combination for each. runCase starts from a new in-memory database every
 * time, so results do not depend on the order of the entries. A refused transaction is a normal
 * result with its own root, kept apart from errors that prevent the case from running.
 */
#include "tools/evm/state_runner.h"

#include <ostream>

#include "ethlib/common/hex.h"
#include "ethlib/core/chain_config.h"
#include "ethlib/core/state_transition.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/crypto/secp256k1.h"
#include "ethlib/state/trie_database.h"
#include "tools/evm/test_util.h"

namespace evmtool {

namespace {

using eth::Err;

// Holds everything the combinations of one test share. data, gasLimit and value are lists of
// alternatives, and each expected result names one position in each.
struct TxTemplate {
  eth::Address from;
  std::optional<eth::Address> to;
  uint64_t nonce = 0;
  std::optional<eth::uint256> gasPrice;
  std::optional<eth::uint256> maxFeePerGas, maxPriorityFeePerGas;
  std::vector<eth::Bytes> data;
  std::vector<eth::uint256> gasLimit;
  // Null: a value beyond 256 bits (written "0x:bigint 0x..."), which no transaction can carry.
  std::vector<std::optional<eth::uint256>> value;
  // One access list per data entry (null entries: none), when the transaction has them.
  std::vector<std::optional<std::vector<eth::AccessTuple>>> accessLists;
  // Kept apart from the lists because a transaction with the field is of type 1 even when the
  // chosen entry is null.
  bool hasAccessLists = false;
  // Having the field, even with no hashes in it, is what makes the message a blob transaction in
  // runCase.
  std::optional<std::vector<eth::Hash>> blobHashes;
  eth::uint256 maxFeePerBlobGas;
};

eth::Result<std::vector<eth::AccessTuple>> readAccessList(const json& j) {
  std::vector<eth::AccessTuple> out;
  for (const auto& e : j) {
    eth::AccessTuple t;
    auto a = Addr(e, "address");
    if (!a) return std::unexpected(a.error());
    t.address = *a;
    for (const auto& k : e.at("storageKeys")) {
      // Keys are read as numbers and written out as 32 big-endian bytes, so "0x1" becomes 31 zero
      // bytes followed by 01.
      auto v = U256Text(k.get<std::string>());
      if (!v) return eth::Err("malformed access list storage key");
      auto b = v->ToBigEndian();
      t.storageKeys.push_back(eth::Hash::FromView(eth::BytesView(b.data(), 32)));
    }
    out.push_back(std::move(t));
  }
  return out;
}

eth::Result<TxTemplate> readTx(const json& t) {
  TxTemplate tx;
  auto key = Hash32(t, "secretKey");
  if (!key) return std::unexpected(key.error());
  eth::PrivateKey pk;
  // The file's secret key determines the sender, whose address is derived from it.
  std::copy(key->begin(), key->end(), pk.begin());
  auto from = eth::PrivateKeyToAddress(pk);
  if (!from) return std::unexpected(from.error());
  tx.from = *from;
  auto to = t.find("to");
  // A missing, null or empty "to" leaves the field unset, which means the transaction creates a
  // contract.
  if (to != t.end() && to->is_string() && !to->get<std::string>().empty()) {
    auto a = Addr(t, "to");
    if (!a) return std::unexpected(a.error());
    tx.to = *a;
  }
  auto nonce = U64(t, "nonce");
  if (!nonce) return Err("malformed transaction nonce");
  tx.nonce = *nonce;
  // An absent field leaves the target unset and is no error, while a present but malformed one
  // fails the whole transaction.
  auto optional = [&](const char* field, std::optional<eth::uint256>& to) -> eth::Status {
    if (!t.contains(field)) return {};
    auto v = U256(t, field);
    if (!v) return std::unexpected(v.error());
    to = *v;
    return {};
  };
  if (auto s = optional("gasPrice", tx.gasPrice); !s) return std::unexpected(s.error());
  if (auto s = optional("maxFeePerGas", tx.maxFeePerGas); !s) return std::unexpected(s.error());
  if (auto s = optional("maxPriorityFeePerGas", tx.maxPriorityFeePerGas); !s)
    return std::unexpected(s.error());
  if (auto it = t.find("accessLists"); it != t.end() && it->is_array()) {
    tx.hasAccessLists = true;
    for (const auto& l : *it) {
      if (l.is_null()) {
        tx.accessLists.push_back(std::nullopt);
        continue;
      }
      auto al = readAccessList(l);
      if (!al) return std::unexpected(al.error());
      tx.accessLists.push_back(std::move(*al));
    }
  }
  if (auto it = t.find("blobVersionedHashes"); it != t.end() && it->is_array()) {
    std::vector<eth::Hash> hashes;
    for (const auto& h : *it) {
      auto v = eth::Hash::FromHex(h.get<std::string>());
      if (!v) return Err("malformed blob versioned hash");
      hashes.push_back(*v);
    }
    tx.blobHashes = std::move(hashes);
    std::optional<eth::uint256> cap;
    if (auto s = optional("maxFeePerBlobGas", cap); !s) return std::unexpected(s.error());
    tx.maxFeePerBlobGas = cap.value_or(eth::uint256());
  }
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
    std::string text = g.get<std::string>();
    constexpr std::string_view kBig = "0x:bigint ";
    // The marker is removed before parsing. If the number then fits it is used normally; if not,
    // valid hex yields a null value, so the case can still run and be refused. Without the marker,
    // text that does not parse is an error.
    const bool big = text.starts_with(kBig);
    if (big) text.erase(0, kBig.size());
    auto v = U256Text(text);
    if (!v && !(big && eth::FromHexLoose(text))) return Err("malformed transaction value");
    tx.value.push_back(v ? std::optional(*v) : std::nullopt);
  }
  return tx;
}

// txError is set when the transaction was refused; root and logs are filled in either way.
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
    // The accounts are committed and then opened again by root, so the transaction runs on stored
    // state and not on the pending changes of the loading step.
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

  // The positions come from the file, so they are checked before the lists are indexed.
  if (di >= tpl.data.size() || gi >= tpl.gasLimit.size() || vi >= tpl.value.size())
    return Err("post indexes out of range");
  eth::Message msg;
  msg.from = tpl.from;
  msg.to = tpl.to;
  msg.nonce = tpl.nonce;
  msg.data = tpl.data[di];
  msg.value = tpl.value[vi].value_or(eth::uint256());
  // The order matters: a blob transaction also has maxFeePerGas and would be taken for type 2 if
  // that were tested first. Likewise a type 2 transaction may carry access lists.
  if (tpl.blobHashes) {
    msg.type = 3;
    msg.blobHashes = *tpl.blobHashes;
    msg.blobFeeCap = tpl.maxFeePerBlobGas;
  } else if (tpl.maxFeePerGas) {
    msg.type = 2;
  } else if (tpl.hasAccessLists) {
    msg.type = 1;
  }
  if (tpl.maxFeePerGas) {
    msg.gasFeeCap = tpl.maxFeePerGas;
    // Without a priority fee the tip cap equals the fee cap.
    msg.gasTipCap = tpl.maxPriorityFeePerGas.value_or(*tpl.maxFeePerGas);
  } else if (!tpl.gasPrice) {
    return Err("transaction has no gas price");
  }
  msg.gasPrice = tpl.gasPrice.value_or(eth::uint256());
  if (tpl.hasAccessLists && di < tpl.accessLists.size() && tpl.accessLists[di])
    msg.accessList = *tpl.accessLists[di];

  CaseResult cr;
  // The tests define a block's hash as the Keccak-256 of its number in decimal, so block 5 has the
  // hash of the one-character text "5".
  auto getHash = [](uint64_t n) { return eth::Keccak256(eth::AsView(std::to_string(n))); };
  eth::vm::BlockContext bc = eth::NewBlockContext(header, getHash);
  bc.chainId = 1;
  if (fork >= eth::vm::Fork::London) bc.baseFee = 10;  // the suite's default
  // A base fee in the file replaces the default of 10.
  if (env.contains("currentBaseFee")) {
    auto v = U256(env, "currentBaseFee");
    if (!v) return std::unexpected(v.error());
    bc.baseFee = *v;
  }
  if (fork >= eth::vm::Fork::Paris && env.contains("currentRandom")) {
    auto v = Hash32(env, "currentRandom");
    if (!v) return std::unexpected(v.error());
    bc.prevRandao = *v;
  }
  if (fork >= eth::vm::Fork::Cancun) {
    // Without the field the excess counts as zero, and the blob fee is still computed from it.
    uint64_t excess = 0;
    if (env.contains("currentExcessBlobGas")) {
      auto v = U64(env, "currentExcessBlobGas");
      if (!v) return std::unexpected(v.error());
      excess = *v;
    }
    bc.blobBaseFee = eth::CalcBlobFee(excess);
  }
  eth::vm::EVM evm(bc, {msg.from, msg.gasPrice, {}}, st, fork);
  eth::GasPool gp(header.gasLimit);
  int snap = st.Snapshot();
  // This error stands when the gas limit does not fit in 64 bits, for example 2^64, because
  // ApplyMessage is then not called. A value beyond 256 bits is tested first and gives its own
  // message.
  eth::Result<eth::ExecutionResult> res = Err(eth::kErrGasUintOverflow);
  if (!tpl.value[vi]) {
    res = Err("transaction value exceeds 256 bits");
  } else if (tpl.gasLimit[gi].FitsUint64()) {
    msg.gasLimit = tpl.gasLimit[gi].Low64();
    res = eth::ApplyMessage(evm, msg, gp);
  }
  if (!res) {
    // Undoes whatever was changed before the refusal. The steps below still run, so the root of a
    // refused transaction includes the zero reward too.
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
  // OpenSkipList gets the output and the counters, so the counts are returned as it left them when
  // it yields no list.
  auto skips = OpenSkipList(opts.skipFile, out, c);
  if (!skips) return c;
  ForEachTest(paths, out, c, [&](const std::string&, const std::string& name, const json& t) {
    auto tpl = readTx(t.at("transaction"));
    // Thrown and not returned, because the callback has no result. ForEachTest counts an exception
    // as a failure and continues with the next file, as it does for a missing "transaction".
    if (!tpl) throw std::runtime_error(tpl.error().message);
    for (const auto& [forkName, posts] : t.at("post").items()) {
      if (!opts.fork.empty() && forkName != opts.fork) continue;
      // An unknown name is not reported yet: the skip list is asked first, so entries for an
      // unsupported fork can be skipped instead of failing.
      auto fork = eth::vm::ParseForkName(forkName);
      size_t index = 0;
      for (const auto& p : posts) {
        json line{{"name", name}, {"fork", forkName}, {"index", index}};
        // Advanced before the early exits, so the index stays the entry's position within its fork
        // even after skipped entries.
        ++index;
        if (const std::string* why = skips->Find(name, forkName)) {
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
          // The checks go from root to logs to expected refusal, and the first that fails supplies
          // the message. The computed root is printed in any case, which helps to compare runs.
          auto wantRoot = Hash32(p, "hash");
          auto wantLogs = Hash32(p, "logs");
          line["stateRoot"] = r->root.HexPrefixed();
          bool wantInvalid = p.contains("expectException");
          if (!wantRoot || !wantLogs) {
            line["error"] = "malformed post entry";
          } else if (r->root != *wantRoot) {
            line["error"] = "state root mismatch, want " + wantRoot->HexPrefixed() +
                            (r->txError.empty() ? "" : " (transaction: " + r->txError + ")");
          } else if (r->logs != *wantLogs) {
            line["error"] = "logs hash mismatch: " + r->logs.HexPrefixed() + ", want " +
                            wantLogs->HexPrefixed();
          } else if (wantInvalid && r->txError.empty()) {
            line["error"] = "transaction accepted, want " + p.at("expectException").dump();
          } else {
            pass = true;
            // A passing line can therefore carry an error text: it gives the reason the
            // transaction was refused.
            if (!r->txError.empty()) line["error"] = r->txError;
          }
        }
        line["pass"] = pass;
        out << line.dump() << "\n";
        (pass ? c.passed : c.failed)++;
      }
    }
  });
  return c;
}

}  // namespace evmtool
