#pragma once
// Why the pool refused a transaction. Callers switch on the kind (admission maps kinds to its
// result codes); the text is what JSON-RPC clients and log lines show.

#include <expected>
#include <optional>
#include <string>

#include "ethlib/common/error.h"

namespace eth::txpool {

enum class ErrorKind {
  kAlreadyKnown,          // "known transaction: <hash>"
  kInvalidSender,         // "invalid sender"
  kNonceTooLow,           // "nonce too low"
  kUnderpriced,           // "transaction underpriced"
  kReplaceUnderpriced,    // "replacement transaction underpriced"
  kInsufficientFunds,     // "insufficient funds for gas * price + value"
  kIntrinsicGas,          // "intrinsic gas too low"
  kGasLimit,              // "exceeds block gas limit"
  kNegativeValue,         // "negative value"
  kOversizedData,         // "oversized data"
  kPoolClosed,            // "transaction pool stopped"
  kTxTypeNotSupported,    // "transaction type not supported"
  kBlobTxRefused,         // "blob transactions are not accepted: this chain carries no blobs"
  kFeeCapBelowBaseFee,    // "max fee per gas less than block base fee"
  kTipAboveFeeCap,        // "max priority fee per gas higher than max fee per gas"
  kInvalidTx,             // the transaction's own fault, named in the message
  kPoolOverflow,          // "txpool is full"
  kAccountQueueFull,      // "account queue limit reached"
};

// Text gives the fixed text of a kind (kAlreadyKnown has the hash appended by the pool).
const char* Text(ErrorKind kind);

struct TxPoolError {
  ErrorKind kind;
  std::string message;

  // AsError drops the kind, for callers that pass errors on as text.
  eth::Error AsError() const { return eth::Error(message); }
};

// AddResult: a transaction was accepted, or why not.
using AddResult = std::expected<void, TxPoolError>;

inline std::unexpected<TxPoolError> PoolErr(ErrorKind kind) {
  return std::unexpected(TxPoolError{kind, Text(kind)});
}

// KindOf recovers the kind from a text the pool produced (for errors that travelled as text).
std::optional<ErrorKind> KindOf(const eth::Error& err);

}  // namespace eth::txpool
