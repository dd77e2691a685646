/*
 * Runs one piece of bytecode given on the command line and prints its output, gas used and error.
 * All flags are parsed and checked before the state is built, so bad arguments return 2 with a
 * message on err and nothing on out. A failed execution still prints its three lines and returns
 * 1.
 */
#include "tools/evm/run_cmd.h"

#include <ostream>

#include "ethlib/common/hex.h"
#include "ethlib/vm/evm.h"
#include "tools/evm/test_util.h"

namespace evmtool {

int RunCode(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string code, input, gasText = "10000000000", forkName = "ConstantinopleFix";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Every flag takes a value, so one standing last is refused along with the unknown ones.
    if (i + 1 >= args.size() || (a != "--code" && a != "--input" && a != "--gas" && a != "--fork")) {
      err << "evm run: unknown or incomplete flag " << a << "\n";
      return 2;
    }
    const std::string& v = args[++i];
    if (a == "--code") code = v;
    else if (a == "--input") input = v;
    else if (a == "--gas") gasText = v;
    else forkName = v;
  }
  if (code.empty()) {
    err << "evm run: --code is required\n";
    return 2;
  }
  auto codeBytes = eth::FromHexLoose(code);
  if (!codeBytes) {
    err << "evm run: invalid --code: " << codeBytes.error().message << "\n";
    return 2;
  }
  auto inputBytes = eth::FromHexLoose(input);
  if (!inputBytes) {
    err << "evm run: invalid --input: " << inputBytes.error().message << "\n";
    return 2;
  }
  auto gas = U256Text(gasText);
  // Message gas is signed, so the limit is INT64_MAX and not the full unsigned range.
  if (!gas || !gas->FitsUint64() || gas->Low64() > uint64_t(INT64_MAX)) {
    err << "evm run: invalid --gas " << gasText << "\n";
    return 2;
  }
  auto fork = eth::vm::ParseForkName(forkName);
  if (!fork) {
    err << "evm run: unknown fork " << forkName << "\n";
    return 2;
  }

  eth::state::StateDB st;
  auto self = eth::Address::FromHex("0x00000000000000000000000000000000000c0de0").value();
  auto caller = eth::Address::FromHex("0x000000000000000000000000000000000000ca11").value();
  st.CreateAccount(self);
  // ExecuteCode receives the bytes directly; storing them as well lets code that looks up its own
  // account find them.
  st.SetCode(self, *codeBytes);
  eth::vm::BlockContext block;
  block.gasLimit = gas->Low64();
  eth::vm::EVM evm(block, {caller, eth::uint256()}, st, *fork);
  eth::vm::Message msg;
  msg.gas = int64_t(gas->Low64());
  msg.recipient = self;
  msg.codeAddress = self;
  msg.sender = caller;
  msg.input = *inputBytes;
  auto r = evm.ExecuteCode(msg, *codeBytes);
  out << "output: 0x" << eth::Hex(r.output) << "\n";
  // The difference from the gas given, so an execution that burns everything reports the full
  // limit.
  out << "gas used: " << (msg.gas - r.gasLeft) << "\n";
  out << "error: " << (r.ok() ? "" : std::string(eth::vm::StatusText(r.status))) << "\n";
  return r.ok() ? 0 : 1;
}

}  // namespace evmtool
