#pragma once
// Result: the application's answer to CheckTx, DeliverTx and Commit, and ResultQuery, the
// record form of a query response. Both are plain values; every operation returns a new
// record, so the predefined results below can be the starting point any number of times.

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "vantor/types/types.h"

namespace types {

struct Result {
  CodeType Code = CodeType::OK;
  eth::Bytes Data;
  std::string Log;

  bool IsOK() const { return Code == CodeType::OK; }
  bool IsErr() const { return Code != CodeType::OK; }
  bool IsSameCode(const Result& other) const { return Code == other.Code; }

  Result SetLog(std::string log) const;
  Result SetData(eth::Bytes data) const;
  // AppendLog and PrependLog always insert ";", also next to an empty side, so a reader
  // can tell the predefined text from the cause that was added to it.
  Result AppendLog(std::string_view log) const;
  Result PrependLog(std::string_view log) const;

  // Error and String: "Vantor{code:<name>, data:<X>, log:<log>}". The data is shown as
  // the upper-case hex of its own upper-case hex text (bytes 0A FF print as 30414646), the
  // form peers and existing log readers already parse.
  std::string Error() const;
  std::string String() const { return Error(); }

  bool operator==(const Result&) const = default;
};

Result NewResultOK(eth::Bytes data, std::string log);
Result NewError(CodeType code, std::string log);

// Conversions from the response bodies that carry a result.
Result NewResultFromResponse(const ResponseCheckTx& res);
Result NewResultFromResponse(const ResponseDeliverTx& res);

struct ResultQuery {
  CodeType Code = CodeType::OK;
  int64_t Index = 0;
  eth::Bytes Key;
  eth::Bytes Value;
  eth::Bytes Proof;
  uint64_t Height = 0;
  std::string Log;

  bool operator==(const ResultQuery&) const = default;
};

ResultQuery NewResultQueryFromResponse(const ResponseQuery& res);

// Predefined results. `ResultOK` is the result named OK (the bare name is taken by the code).
inline const Result ResultOK{CodeType::OK, {}, ""};
inline const Result ErrInternalError{CodeType::InternalError, {}, "Internal error"};
inline const Result ErrEncodingError{CodeType::EncodingError, {}, "Encoding error"};
inline const Result ErrBadNonce{CodeType::BadNonce, {}, "Error bad nonce"};
inline const Result ErrUnauthorized{CodeType::Unauthorized, {}, "Unauthorized"};
inline const Result ErrInsufficientFunds{CodeType::InsufficientFunds, {}, "Insufficient funds"};
inline const Result ErrUnknownRequest{CodeType::UnknownRequest, {}, "Unknown request"};
inline const Result ErrBaseDuplicateAddress{CodeType::BaseDuplicateAddress, {},
                                            "Error (base) duplicate address"};
inline const Result ErrBaseEncodingError{CodeType::BaseEncodingError, {},
                                         "Error (base) encoding error"};
inline const Result ErrBaseInsufficientFees{CodeType::BaseInsufficientFees, {},
                                            "Error (base) insufficient fees"};
inline const Result ErrBaseInsufficientFunds{CodeType::BaseInsufficientFunds, {},
                                             "Error (base) insufficient funds"};
inline const Result ErrBaseInsufficientGasPrice{CodeType::BaseInsufficientGasPrice, {},
                                                "Error (base) insufficient gas price"};
inline const Result ErrBaseInvalidInput{CodeType::BaseInvalidInput, {},
                                        "Error (base) invalid input"};
inline const Result ErrBaseInvalidOutput{CodeType::BaseInvalidOutput, {},
                                         "Error (base) invalid output"};
inline const Result ErrBaseInvalidPubKey{CodeType::BaseInvalidPubKey, {},
                                         "Error (base) invalid pubkey"};
inline const Result ErrBaseInvalidSequence{CodeType::BaseInvalidSequence, {},
                                           "Error (base) invalid sequence"};
inline const Result ErrBaseInvalidSignature{CodeType::BaseInvalidSignature, {},
                                            "Error (base) invalid signature"};
inline const Result ErrBaseUnknownAddress{CodeType::BaseUnknownAddress, {},
                                          "Error (base) unknown address"};
inline const Result ErrBaseUnknownPubKey{CodeType::BaseUnknownPubKey, {},
                                         "Error (base) unknown pubkey"};
inline const Result ErrBaseUnknownPlugin{CodeType::BaseUnknownPlugin, {},
                                         "Error (base) unknown plugin"};

// JSON forms: keys "code", "data", "log" (and "index", "key", "value", "proof", "height" for
// queries); byte strings are upper-case hex text, read back in either case. A byte-string
// value that is not a JSON string fails with "parse string: ...".
nlohmann::json ToJSON(const Result& r);
nlohmann::json ToJSON(const ResultQuery& r);
eth::Result<Result> ResultFromJSON(const nlohmann::json& j);
eth::Result<ResultQuery> ResultQueryFromJSON(const nlohmann::json& j);
std::string MarshalJSON(const Result& r);
std::string MarshalJSON(const ResultQuery& r);
eth::Result<Result> UnmarshalResultJSON(std::string_view text);
eth::Result<ResultQuery> UnmarshalResultQueryJSON(std::string_view text);

// Upper-case hex text of a byte string, the text form used by the JSON and String forms.
std::string UpperHex(eth::BytesView data);

}  // namespace types
