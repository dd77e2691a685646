/*
 * Executes one piece of code per test, with no transaction around it, and compares the gas left,
 * output, logs hash and final accounts. runOne loads the pre state, builds the block and call
 * contexts, executes, and returns the first mismatch as an error; checkPost compares the accounts
 * last. RunVMTests turns that result into one JSON line and a count. Members read with at() throw
 * when absent, which ForEachTest reports as a malformed test.
 */
#include "tools/evm/vm_runner.h"

#include <ostream>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/vm/evm.h"
#include "tools/evm/test_util.h"

namespace evmtool {

namespace {

using eth::Err;

// The VM tests' rules: Homestead gas costs, block hashes derived from the block number's text.
constexpr eth::vm::Fork kVMTestFork = eth::vm::Fork::Homestead;

// Only accounts named in post are compared, and the first difference ends the check.
eth::Status checkPost(const json& post, eth::state::StateDB& st) {
  for (const auto& [key, acc] : post.items()) {
    auto addr = eth::Address::FromHex(key);
    if (!addr) return Err("bad post address " + key);
    if (!st.Exist(*addr)) return Err("account " + key + " missing");
    auto balance = U256(acc, "balance");
    auto nonce = U64(acc, "nonce");
    auto code = Data(acc, "code");
    if (!balance || !nonce || !code) return Err("malformed post account " + key);
    if (st.GetBalance(*addr) != *balance)
      return Err("account " + key + " balance " + st.GetBalance(*addr).ToHex() + ", want " +
                 balance->ToHex());
    if (st.GetNonce(*addr) != *nonce) return Err("account " + key + " nonce mismatch");
    if (*st.GetCode(*addr) != *code) return Err("account " + key + " code mismatch");
    eth::state::Storage want;
    if (auto s = acc.find("storage"); s != acc.end()) {
      for (const auto& [k, v] : s->items()) {
        auto kk = U256Text(k);
        auto vv = U256Text(v.get<std::string>());
        if (!kk || !vv) return Err("malformed post storage of " + key);
        // A zero slot equals an absent one, so it is left out of want. If post lists slot 1 as 0
        // and the state holds 7 there, the first loop below has nothing to compare, and the second
        // reports slot 1 as unexpected.
        if (!vv->IsZero()) want[*kk] = *vv;
      }
    }
    for (const auto& [k, v] : want)
      if (st.GetState(*addr, k) != v)
        return Err("account " + key + " slot " + k.ToHex() + " = " + st.GetState(*addr, k).ToHex() +
                   ", want " + v.ToHex());
    // The loop above finds wrong or missing values; this one finds nonzero slots that post does
    // not have.
    for (const auto& [k, v] : st.CachedStorage(*addr))
      if (!v.IsZero() && !want.count(k))
        return Err("account " + key + " has unexpected slot " + k.ToHex());
  }
  return {};
}

eth::Status runOne(const json& t) {
  const json& env = t.at("env");
  const json& exec = t.at("exec");
  eth::state::StateDB st;
  if (auto s = LoadAccounts(t.at("pre"), st); !s) return s;
  st.Finalise(false);

  eth::vm::BlockContext block;
  auto coinbase = Addr(env, "currentCoinbase");
  auto number = U64(env, "currentNumber");
  auto time = U64(env, "currentTimestamp");
  auto difficulty = U256(env, "currentDifficulty");
  auto gasLimit = U64(env, "currentGasLimit");
  if (!coinbase || !number || !time || !difficulty || !gasLimit) return Err("malformed env");
  block.coinbase = *coinbase;
  block.number = *number;
  block.time = *time;
  block.difficulty = *difficulty;
  block.gasLimit = *gasLimit;
  // The hash is taken over the decimal text, not the number's bytes: block 10 hashes the two
  // characters "10".
  block.getHash = [](uint64_t n) { return eth::Keccak256(eth::AsView(std::to_string(n))); };

  eth::vm::TxContext tx;
  auto origin = Addr(exec, "origin");
  auto gasPrice = U256(exec, "gasPrice");
  auto address = Addr(exec, "address");
  auto caller = Addr(exec, "caller");
  auto code = Data(exec, "code");
  auto data = Data(exec, "data");
  auto gas = U64(exec, "gas");
  auto value = U256(exec, "value");
  if (!origin || !gasPrice || !address || !caller || !code || !data || !gas || !value)
    return Err("malformed exec");
  tx.origin = *origin;
  tx.gasPrice = *gasPrice;

  eth::vm::EVM evm(block, tx, st, kVMTestFork);
  eth::vm::Message msg;
  msg.gas = int64_t(*gas);
  msg.recipient = *address;
  msg.codeAddress = *address;
  msg.sender = *caller;
  msg.value = *value;
  msg.input = *data;
  // The code comes from exec, not from the account loaded at that address, though storage and
  // balance belong to that account.
  auto r = evm.ExecuteCode(msg, *code);

  // A test without a "gas" member expects an exceptional halt. Nothing else is compared then,
  // neither logs nor post.
  bool expectFailure = !t.contains("gas");
  if (expectFailure) {
    if (r.ok()) return Err("expected an exceptional halt, execution succeeded");
    return {};
  }
  if (!r.ok()) return Err("unexpected failure: " + std::string(eth::vm::StatusText(r.status)));
  auto wantGas = U64(t, "gas");
  if (!wantGas) return std::unexpected(wantGas.error());
  if (uint64_t(r.gasLeft) != *wantGas)
    return Err("gas left " + std::to_string(r.gasLeft) + ", want " + std::to_string(*wantGas));
  // Output and logs are compared only where the test gives them, while the gas left must be
  // present and equal.
  auto out = Data(t, "out");
  if (out && *out != r.output) return Err("output 0x" + eth::Hex(r.output) + ", want 0x" + eth::Hex(*out));
  auto logs = Hash32(t, "logs");
  if (logs) {
    auto got = LogsHash(st.Logs());
    if (got != *logs) return Err("logs hash " + got.HexPrefixed() + ", want " + logs->HexPrefixed());
  }
  st.Finalise(false);
  if (auto p = t.find("post"); p != t.end())
    if (auto s = checkPost(*p, st); !s) return s;
  return {};
}

}  // namespace

RunCounts RunVMTests(const std::vector<std::string>& paths, std::ostream& out,
                     const std::string& skipFile) {
  RunCounts c;
  auto skips = OpenSkipList(skipFile, out, c);
  // The failure is already counted in c, so the run ends here with that one failure and no test
  // executed.
  if (!skips) return c;
  // Skip lines must spell the fork as ForkName does, or use "*".
  const std::string forkName(eth::vm::ForkName(kVMTestFork));
  ForEachTest(paths, out, c, [&](const std::string&, const std::string& name, const json& t) {
    // Looked up before runOne, so the fields of a skipped test are not read and cannot fail it.
    if (const std::string* why = skips->Find(name, forkName)) {
      out << json{{"name", name}, {"skipped", true}, {"reason", *why}}.dump() << "\n";
      ++c.skipped;
      return;
    }
    eth::Status s = runOne(t);
    json line{{"name", name}, {"pass", bool(s)}};
    if (!s) line["error"] = s.error().message;
    out << line.dump() << "\n";
    (s ? c.passed : c.failed)++;
  });
  return c;
}

}  // namespace evmtool
