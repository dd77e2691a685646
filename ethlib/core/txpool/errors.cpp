/*
 * Ties each refusal kind to its wording in one table that is read in both directions. Text goes
 * from kind to wording, and KindOf goes back from a message that has lost its kind. The first
 * matching row wins, so the texts must stay distinct, and rewording one changes what KindOf
 * recognises.
 */
#include "ethlib/core/txpool/errors.h"

#include <array>
#include <string_view>

namespace eth::txpool {

namespace {
struct KindText {
  ErrorKind kind;
  const char* text;
};
// A new kind needs a row and a larger count. Too many rows fail to compile, but too few leave null
// texts that the scan in KindOf would read.
constexpr std::array<KindText, 18> kTexts = {{
    {ErrorKind::kAlreadyKnown, "known transaction"},
    {ErrorKind::kInvalidSender, "invalid sender"},
    {ErrorKind::kNonceTooLow, "nonce too low"},
    {ErrorKind::kUnderpriced, "transaction underpriced"},
    {ErrorKind::kReplaceUnderpriced, "replacement transaction underpriced"},
    {ErrorKind::kInsufficientFunds, "insufficient funds for gas * price + value"},
    {ErrorKind::kIntrinsicGas, "intrinsic gas too low"},
    {ErrorKind::kGasLimit, "exceeds block gas limit"},
    {ErrorKind::kNegativeValue, "negative value"},
    {ErrorKind::kOversizedData, "oversized data"},
    {ErrorKind::kPoolClosed, "transaction pool stopped"},
    {ErrorKind::kTxTypeNotSupported, "transaction type not supported"},
    {ErrorKind::kBlobTxRefused, "blob transactions are not accepted: this chain carries no blobs"},
    {ErrorKind::kFeeCapBelowBaseFee, "max fee per gas less than block base fee"},
    {ErrorKind::kTipAboveFeeCap, "max priority fee per gas higher than max fee per gas"},
    {ErrorKind::kInvalidTx, "invalid transaction"},
    {ErrorKind::kPoolOverflow, "txpool is full"},
    {ErrorKind::kAccountQueueFull, "account queue limit reached"},
}};
}  // namespace

const char* Text(ErrorKind kind) {
  for (const auto& t : kTexts) {
    if (t.kind == kind) return t.text;
  }
  return "unknown transaction pool error";
}

std::optional<ErrorKind> KindOf(const eth::Error& err) {
  const std::string_view m = err.message;
  for (const auto& t : kTexts) {
    // "known transaction: 0xab" is recognised by its prefix, while "nonce too low: 5" matches no
    // row and yields nullopt.
    const std::string_view text = t.text;
    // "known transaction: <hash>" carries a suffix; every other text is exact.
    if (m == text || (t.kind == ErrorKind::kAlreadyKnown && m.starts_with(std::string(text) + ": "))) {
      return t.kind;
    }
  }
  return std::nullopt;
}

}  // namespace eth::txpool
