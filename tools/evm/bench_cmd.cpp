/*
 * Measures how fast the EVM runs a set of programs and prints a row for each, then a geometric
 * mean. RunBench reads the flags, gathers cases from builtinCases and from fileCases for each JSON
 * file found, and hands them one at a time to timeCase with a rule set. timeCase loads the case's
 * accounts into a fresh StateDB, then calls the target repeatedly and rolls the state back after
 * each call, so the repetitions start from the same accounts. Bad flags and unreadable files end
 * the command before timing starts, while a program that fails gets its own row and makes the exit
 * code 1.
 */
#include "tools/evm/bench_cmd.h"

#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <ostream>

#include "ethlib/common/hex.h"
#include "ethlib/vm/evm.h"
#include "tools/evm/test_util.h"

namespace evmtool {

namespace {

// The thread's own CPU time: on a shared machine wall time mostly measures the other processes.
double cpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// One program to time: the code at `to` in `pre`, called with `input`.
struct BenchCase {
  std::string name;
  json pre;                  // accounts in the state-test form
  eth::Address to, sender;
  eth::Bytes input;
  int64_t gas = 0;
  std::string forkName;      // the rule set the file was written for
};

struct BenchOptions {
  std::string fork;          // overrides the files' rule set when set
  int warmup = 3;
  // A minimum, not a fixed count. RunBench raises smaller values to 1, because the median in
  // timeCase needs at least one run.
  int reps = 10;
  double minSeconds = 0.2;   // per program, repetitions are added until this much time is spent
};

// A loop of n turns around body: PUSH3 n, JUMPDEST, body, n-1, JUMPI back while n != 0, STOP.
eth::Bytes loopCode(const std::string& prefix, const std::string& body, uint32_t n, unsigned dest) {
  // The prefix runs once, before the counter is pushed, so dest must be its length plus the four
  // bytes of PUSH3: 2 + 4 = 6 after "6000", and 4 with no prefix. n has to fit in 24 bits and dest
  // in 8, or the formats print extra digits and shift the code behind them. n must also be at
  // least 1, since the counter is decremented before it is tested.
  char head[32];
  std::snprintf(head, sizeof head, "62%06x5b", n);
  char tail[32];
  // The body must leave the counter on top of the stack for the subtraction. DUP1 keeps one copy
  // for the next turn while JUMPI consumes the other.
  std::snprintf(tail, sizeof tail, "600190038060%02x5700", dest);
  return eth::FromHexLoose(prefix + head + body + tail).value();
}

json accountWithCode(const eth::Bytes& code) {
  return json{{"balance", "0x0"}, {"nonce", "0x1"}, {"code", "0x" + eth::Hex(code)},
              {"storage", json::object()}};
}

// The two synthetic programs: acc = acc * 7 + 3 and mem[0] = keccak256(mem[0..32]).
std::vector<BenchCase> builtinCases() {
  const uint32_t n = 200000;
  auto to = eth::Address::FromHex("0x00000000000000000000000000000000000000aa").value();
  auto from = eth::Address::FromHex("0x00000000000000000000000000000000000000ca").value();
  std::vector<BenchCase> out;
  auto add = [&](std::string name, eth::Bytes code) {
    BenchCase c;
    c.name = std::move(name);
    c.pre = json{{to.HexPrefixed(), accountWithCode(code)}};
    c.to = to;
    c.sender = from;
    // Far above what the loops need: a turn costs 46 gas in the first and 74 in the second, so
    // 200000 turns take about 9.2 and 14.8 million.
    c.gas = 1'000'000'000;
    out.push_back(std::move(c));
  };
  // acc lies under the counter, so the body swaps it up, multiplies and adds, then swaps the
  // counter back on top.
  add("loop/add_mul", loopCode("6000", "9060070260030190", n, 6));
  add("loop/keccak256_32", loopCode("", "6020600020600052", n, 4));
  return out;
}

// Every (test, data) pair of the state tests in the file, named file/label.
eth::Result<std::vector<BenchCase>> fileCases(const std::string& path) {
  json doc;
  try {
    std::ifstream in(path);
    doc = json::parse(in);
  } catch (const std::exception& e) {
    return eth::Err(path + ": " + e.what());
  }
  std::vector<BenchCase> out;
  // "a/b/add11.json" becomes "add11". A path without a slash also works, because npos + 1 is 0.
  std::string stem = path.substr(path.find_last_of('/') + 1);
  stem = stem.substr(0, stem.rfind(".json"));
  for (const auto& [name, t] : doc.items()) {
    const json& tx = t.at("transaction");
    auto to = Addr(tx, "to");
    auto sender = Addr(tx, "sender");
    // The first gas limit stands for all data entries. The transaction's value is not read, as
    // timeCase calls with a value of zero.
    auto gas = U256Text(tx.at("gasLimit").at(0).get<std::string>());
    if (!to || !sender || !gas || !gas->FitsUint64()) return eth::Err(path + ": malformed transaction");
    std::string forkName = t.at("post").begin().key();
    const json* labels = nullptr;
    if (auto i = t.find("_info"); i != t.end())
      if (auto l = i->find("labels"); l != i->end()) labels = &*l;
    size_t i = 0;
    for (const auto& d : tx.at("data")) {
      BenchCase c;
      // Labels are keyed by the data index written as text. An entry without a label keeps its
      // index, as in "add11/0".
      std::string label = std::to_string(i);
      if (labels && labels->contains(label)) label = labels->at(label).get<std::string>();
      c.name = (doc.size() > 1 ? name : stem) + "/" + label;
      c.pre = t.at("pre");
      c.to = *to;
      c.sender = *sender;
      auto input = eth::FromHexLoose(d.get<std::string>());
      if (!input) return eth::Err(path + ": malformed data");
      c.input = std::move(*input);
      // Gas is a signed 64-bit count here, so a larger limit is lowered to the maximum instead of
      // turning negative.
      c.gas = int64_t(std::min<uint64_t>(gas->Low64(), INT64_MAX));
      c.forkName = forkName;
      out.push_back(std::move(c));
      ++i;
    }
  }
  return out;
}

struct Timing {
  uint64_t gasUsed = 0;
  double seconds = 0;  // median of the repetitions
  bool ok = true;
  std::string error;
};

Timing timeCase(const BenchCase& c, eth::vm::Fork fork, const BenchOptions& o) {
  Timing t;
  eth::state::StateDB st;
  if (auto s = LoadAccounts(c.pre, st); !s) {
    t.ok = false;
    t.error = s.error().message;
    return t;
  }
  // Runs before the first snapshot, so loading the accounts is not part of what a repetition
  // reverts.
  st.Finalise(false);
  eth::vm::BlockContext block;
  block.number = 1;
  block.gasLimit = uint64_t(c.gas);
  eth::vm::EVM evm(block, {c.sender, eth::uint256(1)}, st, fork);
  // The clock starts after the snapshot and stops before the revert, which keeps the cost of both
  // out of the measurement.
  auto once = [&]() -> std::pair<double, eth::vm::ExecResult> {
    int snap = st.Snapshot();
    double start = cpuSeconds();
    auto r = evm.Call(c.sender, c.to, c.input, c.gas, eth::uint256());
    double s = cpuSeconds() - start;
    st.RevertToSnapshot(snap);
    return {s, std::move(r)};
  };
  // Warm-up results are dropped, failures included; a program that fails shows it again in the
  // first measured run.
  for (int i = 0; i < o.warmup; ++i) once();
  std::vector<double> runs;
  double total = 0;
  // Short programs get more runs: at 1 ms each, ten runs make 0.01 s, so the loop goes on to about
  // 200 to reach 0.2 s. The cap of 10000 limits this extension but not an explicit --reps.
  while (int(runs.size()) < o.reps || (total < o.minSeconds && runs.size() < 10000)) {
    auto [s, r] = once();
    if (!r.ok()) {
      t.ok = false;
      t.error = std::string(eth::vm::StatusText(r.status));
      return t;
    }
    t.gasUsed = uint64_t(c.gas - r.gasLeft);
    runs.push_back(s);
    total += s;
  }
  // nth_element puts the middle value in place without a full sort. With an even count it is the
  // upper of the two middle ones, the sixth smallest of ten.
  std::nth_element(runs.begin(), runs.begin() + runs.size() / 2, runs.end());
  t.seconds = runs[runs.size() / 2];
  return t;
}

}  // namespace

int RunBench(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  BenchOptions o;
  std::vector<std::string> paths;
  bool builtins = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--no-builtin") {
      builtins = false;
      continue;
    }
    if (a == "--fork" || a == "--warmup" || a == "--reps" || a == "--min-time") {
      if (i + 1 >= args.size()) {
        err << "evm bench: " << a << " needs a value\n";
        return 2;
      }
      const std::string& v = args[++i];
      try {
        if (a == "--fork") o.fork = v;
        else if (a == "--warmup") o.warmup = std::stoi(v);
        else if (a == "--reps") o.reps = std::max(1, std::stoi(v));
        else o.minSeconds = std::stod(v);
      } catch (const std::exception&) {
        err << "evm bench: invalid value for " << a << ": " << v << "\n";
        return 2;
      }
      continue;
    }
    if (a.rfind("--", 0) == 0) {
      err << "evm bench: unknown flag " << a << "\n";
      return 2;
    }
    paths.push_back(a);
  }

  std::vector<BenchCase> cases;
  if (builtins) cases = builtinCases();
  std::string collectErr;
  for (const auto& f : CollectJsonFiles(paths, &collectErr)) {
    auto fc = fileCases(f);
    if (!fc) {
      err << "evm bench: " << fc.error().message << "\n";
      return 1;
    }
    cases.insert(cases.end(), fc->begin(), fc->end());
  }
  // Checked once the collected files have been read, and before timing, so a bad path never yields
  // a partial table.
  if (!collectErr.empty()) {
    err << "evm bench: " << collectErr;
    return 1;
  }

  // Programs written for a rule set this build does not know run under the newest one it does.
  const auto newest = eth::vm::Fork(eth::vm::kForkCount - 1);
  double logSum = 0;
  int timed = 0, failed = 0;
  char line[256];
  std::snprintf(line, sizeof line, "%-36s %-18s %14s %12s %10s\n", "program", "rules", "gas",
                "cpu (us)", "Mgas/s");
  out << line;
  for (const auto& c : cases) {
    std::string forkName = o.fork.empty() ? c.forkName : o.fork;
    auto fork = eth::vm::ParseForkName(forkName);
    if (!fork) {
      // A name given by --fork must be known, whereas a file's own name may fall back to the
      // newest rules.
      if (!o.fork.empty()) {
        err << "evm bench: unknown fork " << o.fork << "\n";
        return 2;
      }
      fork = newest;
    }
    Timing t = timeCase(c, *fork, o);
    if (!t.ok) {
      std::snprintf(line, sizeof line, "%-36s %-18s failed: %s\n", c.name.c_str(),
                    std::string(eth::vm::ForkName(*fork)).c_str(), t.error.c_str());
      out << line;
      ++failed;
      continue;
    }
    // For example, 9.2 million gas in 0.02 s is 460 Mgas/s.
    double mgas = double(t.gasUsed) / t.seconds / 1e6;
    std::snprintf(line, sizeof line, "%-36s %-18s %14llu %12.1f %10.1f\n", c.name.c_str(),
                  std::string(eth::vm::ForkName(*fork)).c_str(),
                  static_cast<unsigned long long>(t.gasUsed), t.seconds * 1e6, mgas);
    out << line;
    // Summing logarithms gives the geometric mean at the end: rates of 100 and 400 average to 200,
    // so one very fast program does not dominate. Failed programs are left out.
    logSum += std::log(mgas);
    ++timed;
  }
  if (timed) {
    std::snprintf(line, sizeof line, "%-36s %-18s %14s %12s %10.1f\n", "geometric mean", "", "", "",
                  std::exp(logSum / timed));
    out << line;
  }
  return failed ? 1 : 0;
}

}  // namespace evmtool
