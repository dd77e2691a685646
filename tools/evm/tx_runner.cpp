#include "tools/evm/tx_runner.h"

#include <array>
#include <fstream>
#include <map>
#include <ostream>

#include "ethlib/common/hex.h"
#include "tools/evm/test_util.h"

namespace evmtool {
namespace {

using eth::Err;

// Cases whose expectation we knowingly do not meet, with the reason.
const std::map<std::string, std::string> kSkipped = {
    {"TransactionWithHighNonce256",
     "nonce 2^256-1 (older files expect it accepted): account nonces are 64-bit here, so a nonce "
     "above 2^64-1 is refused at decoding (no account can ever reach it)"},
};

struct ForkRules {
  const char* name;
  int level;  // position in the order of upgrades below
};

// Upgrades in order; a fork has every rule up to its own level.
enum Level { kFrontier, kHomestead, kEIP155, kIstanbul, kBerlin, kLondon, kShanghai, kCancun };

constexpr std::array<ForkRules, 14> kForkLevels = {{
    {"Frontier", kFrontier},        {"Homestead", kHomestead},     {"EIP150", kHomestead},
    {"EIP158", kEIP155},            {"Byzantium", kEIP155},        {"Constantinople", kEIP155},
    {"ConstantinopleFix", kEIP155}, {"Istanbul", kIstanbul},       {"Berlin", kBerlin},
    {"London", kLondon},            {"Paris", kLondon},            {"Merge", kLondon},
    {"Shanghai", kShanghai},        {"Cancun", kCancun},
}};

struct Expectation {
  bool valid = false;
  std::string hash, sender;             // hex, without 0x
  std::optional<uint64_t> intrinsicGas;  // newer files only
};

std::string bareHex(std::string s) {
  if (eth::Has0xPrefix(s)) s.erase(0, 2);
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

eth::Result<Expectation> readExpectation(const json& want) {
  Expectation e;
  if (!want.is_object()) return Err("expectation is not an object");
  if (!want.contains("sender") || want.contains("exception")) return e;
  e.valid = true;
  e.hash = bareHex(want.at("hash").get<std::string>());
  e.sender = bareHex(want.at("sender").get<std::string>());
  if (want.contains("intrinsicGas")) {
    auto g = U64(want, "intrinsicGas");
    if (!g) return std::unexpected(g.error());
    e.intrinsicGas = *g;
  }
  return e;
}

// The older files were filled before clients refused a gas limit past 64 bits, a gas × price
// product past 256 bits or the nonce 2^64 − 1 on sight, and expect such transactions accepted;
// they are judged by decoding, signature and intrinsic gas alone, as when they were written.
eth::Status checkAsOlderSuite(const eth::Transaction& tx, const eth::TxRules& rules) {
  auto gas = eth::IntrinsicGas(tx, rules);
  if (!gas) return std::unexpected(gas.error());
  if (tx.Gas() < eth::uint256(*gas)) return Err(eth::kErrTxIntrinsicGas);
  return {};
}

// check returns an empty string when the outcome matches, else what differs.
std::string check(const eth::Result<eth::Bytes>& raw, bool olderSuite, const eth::TxRules& rules,
                  const Expectation& want) {
  auto refusal = [&]() -> eth::Result<std::pair<eth::Transaction, eth::Address>> {
    // The older files write some deliberately broken hex; such a case must be refused.
    if (!raw) return Err("hex: " + raw.error().message);
    auto tx = eth::Transaction::Decode(*raw);
    if (!tx) return std::unexpected(tx.error());
    auto st = olderSuite ? checkAsOlderSuite(*tx, rules) : eth::CheckTransaction(*tx, rules);
    if (!st) return std::unexpected(st.error());
    auto from = rules.MakeSigner().Sender(*tx);
    if (!from) return std::unexpected(from.error());
    return std::make_pair(std::move(*tx), *from);
  }();
  if (!want.valid) return refusal ? "accepted, sender " + refusal->second.Hex() : "";
  if (!refusal) return "refused: " + refusal.error().message;
  const auto& [tx, from] = *refusal;
  if (tx.Hash().Hex() != want.hash) return "hash " + tx.Hash().Hex() + ", want " + want.hash;
  if (from.Hex() != want.sender) return "sender " + from.Hex() + ", want " + want.sender;
  if (want.intrinsicGas) {
    const uint64_t gas = eth::IntrinsicGas(tx, rules).value();
    if (gas != *want.intrinsicGas)
      return "intrinsic gas " + std::to_string(gas) + ", want " + std::to_string(*want.intrinsicGas);
  }
  return "";
}

// The raw transaction and the per-fork expectations of one case, whichever layout it has.
struct Case {
  eth::Result<eth::Bytes> raw;
  bool olderSuite = false;
  std::vector<std::pair<std::string, json>> forks;
};

Case readCase(const json& t) {
  const bool newer = t.contains("txbytes");
  Case c{Data(t, newer ? "txbytes" : "rlp"), !newer, {}};
  for (const auto& [k, v] : (newer ? t.at("result") : t).items()) {
    if (k == "_info" || k == "rlp" || k == "txbytes") continue;
    c.forks.emplace_back(k, v);
  }
  return c;
}

void report(std::ostream& out, json line, RunCounts& c, const std::string& error) {
  line["pass"] = error.empty();
  if (!error.empty()) line["error"] = error;
  out << line.dump() << "\n";
  (error.empty() ? c.passed : c.failed)++;
}

}  // namespace

bool ParseTxTestArgs(const std::vector<std::string>& args, TxTestOptions& opts,
                     std::vector<std::string>& paths, std::ostream& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--fork" && i + 1 < args.size()) {
      opts.fork = args[++i];
    } else if (args[i].rfind("--", 0) == 0) {
      err << "unknown flag " << args[i] << "\n";
      return false;
    } else {
      paths.push_back(args[i]);
    }
  }
  return !paths.empty();
}

std::optional<eth::TxRules> TxRulesForFork(std::string_view name) {
  for (const auto& f : kForkLevels) {
    if (name != f.name) continue;
    eth::TxRules r;
    r.chainId = 1;
    r.homestead = f.level >= kHomestead;
    r.eip155 = f.level >= kEIP155;
    r.istanbul = f.level >= kIstanbul;
    r.berlin = f.level >= kBerlin;
    r.london = f.level >= kLondon;
    r.shanghai = f.level >= kShanghai;
    r.cancun = f.level >= kCancun;
    return r;
  }
  return std::nullopt;
}

RunCounts RunTransactionTests(const std::vector<std::string>& paths, const TxTestOptions& opts,
                              std::ostream& out) {
  RunCounts c;
  ForEachTest(paths, out, c, [&](const std::string&, const std::string& name, const json& t) {
    const Case tc = readCase(t);
    for (const auto& [forkName, want] : tc.forks) {
      if (!opts.fork.empty() && forkName != opts.fork) continue;
      json line{{"name", name}, {"fork", forkName}};
      auto rules = TxRulesForFork(forkName);
      auto expect = readExpectation(want);
      // A skip covers only the expectation it names a reason for: acceptance.
      if (auto s = kSkipped.find(name); s != kSkipped.end() && expect && expect->valid) {
        line["skipped"] = true;
        line["reason"] = s->second;
        out << line.dump() << "\n";
        ++c.skipped;
        continue;
      }
      if (!rules) {
        report(out, line, c, "unsupported fork");
      } else if (!expect) {
        report(out, line, c, "malformed expectation: " + expect.error().message);
      } else {
        report(out, line, c, check(tc.raw, tc.olderSuite, *rules, *expect));
      }
    }
  });
  return c;
}

}  // namespace evmtool
