/*
 * Builds result records, prints them, fills them from response bodies and converts them to and
 * from JSON. The deriving methods change a copy, which keeps the shared predefined results intact.
 * On the way in, text is parsed, checked to be an object and then read by one typed reader per
 * key; the first failure in the listed order becomes the error. Unknown keys are ignored, and bad
 * input comes back as an eth::Result error.
 */
#include "vantor/types/result.h"

#include <limits>
#include <utility>

#include "ethlib/common/hex.h"

namespace types {

// Writes two digits per byte, high nibble first, so 0x0A gives "0A" with its leading zero.
std::string UpperHex(eth::BytesView data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

Result Result::SetLog(std::string log) const {
  Result r = *this;
  r.Log = std::move(log);
  return r;
}

Result Result::SetData(eth::Bytes data) const {
  Result r = *this;
  r.Data = std::move(data);
  return r;
}

Result Result::AppendLog(std::string_view log) const {
  Result r = *this;
  r.Log.append(";").append(log);
  return r;
}

Result Result::PrependLog(std::string_view log) const {
  Result r = *this;
  r.Log = std::string(log) + ";" + Log;
  return r;
}

std::string Result::Error() const {
  // The types:: prefix is required: inside Result, plain String finds the member function, which
  // takes no argument. The inner hex string is a temporary that lives until the whole expression
  // ends, so the view of it stays valid for the outer call.
  return "Vantor{code:" + types::String(Code) + ", data:" + UpperHex(eth::AsView(UpperHex(Data))) +
         ", log:" + Log + "}";
}

Result NewResultOK(eth::Bytes data, std::string log) {
  return Result{CodeType::OK, std::move(data), std::move(log)};
}

Result NewError(CodeType code, std::string log) { return Result{code, {}, std::move(log)}; }

Result NewResultFromResponse(const ResponseCheckTx& res) {
  return Result{res.code(), eth::ToBytes(res.data()), res.log()};
}

Result NewResultFromResponse(const ResponseDeliverTx& res) {
  return Result{res.code(), eth::ToBytes(res.data()), res.log()};
}

ResultQuery NewResultQueryFromResponse(const ResponseQuery& res) {
  return ResultQuery{res.code(),
                     res.index(),
                     eth::ToBytes(res.key()),
                     eth::ToBytes(res.value()),
                     eth::ToBytes(res.proof()),
                     res.height(),
                     res.log()};
}

nlohmann::json ToJSON(const Result& r) {
  return nlohmann::json{
      {"code", static_cast<int32_t>(r.Code)}, {"data", UpperHex(r.Data)}, {"log", r.Log}};
}

nlohmann::json ToJSON(const ResultQuery& r) {
  // nlohmann::json sorts object keys by default, so the dumped text is alphabetical whatever the
  // order here: code, height, index, key, log, proof, value.
  return nlohmann::json{{"code", static_cast<int32_t>(r.Code)},
                        {"index", r.Index},
                        {"key", UpperHex(r.Key)},
                        {"value", UpperHex(r.Value)},
                        {"proof", UpperHex(r.Proof)},
                        {"height", r.Height},
                        {"log", r.Log}};
}

namespace {

// Each reader leaves the field at its zero value when the key is missing, as a peer
// omits empty fields.
eth::Status readBytes(const nlohmann::json& j, const char* key, eth::Bytes& out) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (!it->is_string()) {
    return eth::Err(std::string("parse string: \"") + key + "\" is " + it->type_name() +
                    ", not a string");
  }
  // An odd number of digits ("ABC") or a non-hex character ("0G") is an error, and out is then
  // left untouched.
  auto decoded = eth::FromHex(it->get_ref<const std::string&>());
  if (!decoded) return eth::Err(std::string("parse \"") + key + "\": " + decoded.error().what());
  out = std::move(*decoded);
  return {};
}

eth::Status readString(const nlohmann::json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  if (!it->is_string()) {
    return eth::Err(std::string("parse string: \"") + key + "\" is " + it->type_name() +
                    ", not a string");
  }
  out = it->get<std::string>();
  return {};
}

template <typename Int>
eth::Status readInteger(const nlohmann::json& j, const char* key, Int& out) {
  auto it = j.find(key);
  if (it == j.end()) return {};
  bool fits = false;
  // The parser stores non-negative integers as unsigned and negative ones as signed. Comparing as
  // uint64_t lets a uint64_t field keep its full range; for an int32_t code, 4294967296 exceeds
  // 2147483647 and is refused.
  if (it->is_number_unsigned()) {
    fits = it->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<Int>::max());
  } else if (it->is_number_integer()) {
    int64_t v = it->get<int64_t>();
    // For a uint64_t field the minimum is 0, so -1 fails here. For int64_t it passes, and v < 0
    // skips the unsigned upper check, where -1 would turn into a huge number.
    fits = v >= static_cast<int64_t>(std::numeric_limits<Int>::min()) &&
           (v < 0 || static_cast<uint64_t>(v) <= static_cast<uint64_t>(std::numeric_limits<Int>::max()));
  }
  if (!fits) return eth::Err(std::string("parse \"") + key + "\": not an integer in range");
  out = it->get<Int>();
  return {};
}

eth::Status readCode(const nlohmann::json& j, CodeType& out) {
  // Only the int32_t range is checked, not membership in the enum, so a number without a name,
  // such as 7, is kept.
  int32_t code = 0;
  if (auto st = readInteger(j, "code", code); !st) return st;
  out = static_cast<CodeType>(code);
  return {};
}

eth::Status requireObject(const nlohmann::json& j) {
  if (!j.is_object()) return eth::Err(std::string("parse result: expected an object, got ") + j.type_name());
  return {};
}

eth::Result<nlohmann::json> parseText(std::string_view text) {
  // With exceptions off, bad text yields a discarded value instead of a throw.
  auto j = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return eth::Err("parse result: invalid JSON");
  return j;
}

}  // namespace

eth::Result<Result> ResultFromJSON(const nlohmann::json& j) {
  Result r;
  // All four calls run before the loop looks at a status. That works for a non-object too: find()
  // on it returns end(), so the readers succeed and the object error, first in the list, is the
  // one returned.
  for (auto st : {requireObject(j), readCode(j, r.Code), readBytes(j, "data", r.Data),
                  readString(j, "log", r.Log)}) {
    if (!st) return std::unexpected(st.error());
  }
  return r;
}

eth::Result<ResultQuery> ResultQueryFromJSON(const nlohmann::json& j) {
  if (auto st = requireObject(j); !st) return std::unexpected(st.error());
  ResultQuery r;
  for (auto st : {readCode(j, r.Code), readInteger(j, "index", r.Index),
                  readBytes(j, "key", r.Key), readBytes(j, "value", r.Value),
                  readBytes(j, "proof", r.Proof), readInteger(j, "height", r.Height),
                  readString(j, "log", r.Log)}) {
    if (!st) return std::unexpected(st.error());
  }
  return r;
}

std::string MarshalJSON(const Result& r) { return ToJSON(r).dump(); }
std::string MarshalJSON(const ResultQuery& r) { return ToJSON(r).dump(); }

eth::Result<Result> UnmarshalResultJSON(std::string_view text) {
  auto j = parseText(text);
  if (!j) return std::unexpected(j.error());
  return ResultFromJSON(*j);
}

eth::Result<ResultQuery> UnmarshalResultQueryJSON(std::string_view text) {
  auto j = parseText(text);
  if (!j) return std::unexpected(j.error());
  return ResultQueryFromJSON(*j);
}

}  // namespace types
