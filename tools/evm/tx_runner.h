#pragma once
// TransactionTests: each case is a raw transaction that every listed fork either accepts (with
// the expected hash, sender and, in the newer files, intrinsic gas) or refuses.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ethlib/core/types/tx_rules.h"
#include "tools/evm/vm_runner.h"

namespace evmtool {

struct TxTestOptions {
  std::string fork;  // only this fork when set
};

// ParseTxTestArgs reads "[--fork NAME] FILE|DIR...": false (with a message on err for an unknown
// flag) when the arguments are unusable.
bool ParseTxTestArgs(const std::vector<std::string>& args, TxTestOptions& opts,
                     std::vector<std::string>& paths, std::ostream& err);

// The transaction rules the suite means by a fork name, on main net (chain id 1).
std::optional<eth::TxRules> TxRulesForFork(std::string_view name);

// Reads both layouts of the suite: the older one ("rlp" beside one object per fork) and the
// newer one ("txbytes" beside "result" holding one object per fork).
RunCounts RunTransactionTests(const std::vector<std::string>& paths, const TxTestOptions& opts,
                              std::ostream& out);

}  // namespace evmtool
