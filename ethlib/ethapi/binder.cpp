/*
 * Turns single JSON values into typed arguments and words the errors for values that do not fit. A
 * call's array first passes CheckShape, then each declared parameter goes through its decoder. A
 * decoder reports only the reason, and ArgError puts the position in front. Results depend on the
 * input alone, as no state is kept between calls.
 */
#include "ethlib/ethapi/binder.h"

#include <limits>

#include "ethlib/common/hex_json.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::ethapi {
namespace detail {

// Positions count from 0, so a bad second argument reads "invalid argument 1: ...". Only the
// message of why is kept; its code is replaced by kInvalidParams.
RpcError ArgError(size_t index, const RpcError& why) {
  return RpcError(rpc::kInvalidParams, "invalid argument " + std::to_string(index) + ": " + why.message);
}

RpcError MissingArg(size_t index) {
  return RpcError(rpc::kInvalidParams, "missing value for required argument " + std::to_string(index));
}

// Only an excess is refused here. Too few arguments are left to DecodeArg, which knows whether the
// parameter at that position is optional.
RpcResult<void> CheckShape(const json& params, size_t arity) {
  if (!params.is_array()) return rpc::InvalidParams("non-array args");
  if (params.size() > arity) {
    return rpc::InvalidParams("too many arguments, want at most " + std::to_string(arity));
  }
  return {};
}

}  // namespace detail

namespace {

template <typename Fixed>
RpcResult<Fixed> decodeFixed(const json& v, std::string_view kind) {
  // This test must come first, because get_ref throws when the value is not a string. kind serves
  // only the error texts.
  if (!v.is_string()) return rpc::InvalidParams("json: cannot unmarshal non-string into " + std::string(kind));
  auto f = ParseFixedHex<Fixed>(v.get_ref<const std::string&>(), kind);
  if (!f) return rpc::InvalidParams(f.error().message);
  return *f;
}

// blockTag reads a tag or a hex block number from text.
RpcResult<BlockNumber> blockTag(const json& v) {
  if (!v.is_string()) return rpc::InvalidParams("json: cannot unmarshal non-string into block number");
  const auto& s = v.get_ref<const std::string&>();
  if (s == "earliest") return kEarliestBlockNumber;
  if (s == "latest") return kLatestBlockNumber;
  if (s == "pending") return kPendingBlockNumber;
  // Any text that is no tag is read as a quantity, so a misspelt tag such as "newest" is answered
  // with "hex string without 0x prefix".
  auto n = rpc::DecodeQuantity64(v);
  if (!n) return std::unexpected(n.error());
  // Tags are negative numbers of the same type. Without this bound 0xffffffffffffffff would
  // convert to -1 and be taken for "latest".
  if (*n > uint64_t(std::numeric_limits<int64_t>::max())) {
    return rpc::InvalidParams("block number larger than int64");
  }
  return BlockNumber(*n);
}

}  // namespace

RpcResult<uint64_t> ArgDecoder<uint64_t>::Decode(const json& v) { return rpc::DecodeQuantity64(v); }
RpcResult<uint256> ArgDecoder<uint256>::Decode(const json& v) { return rpc::DecodeQuantity256(v); }
RpcResult<Bytes> ArgDecoder<Bytes>::Decode(const json& v) { return rpc::DecodeData(v); }
RpcResult<Address> ArgDecoder<Address>::Decode(const json& v) { return decodeFixed<Address>(v, "common.Address"); }
RpcResult<Hash> ArgDecoder<Hash>::Decode(const json& v) { return decodeFixed<Hash>(v, "common.Hash"); }

RpcResult<bool> ArgDecoder<bool>::Decode(const json& v) {
  if (!v.is_boolean()) return rpc::InvalidParams("json: cannot unmarshal " + std::string(v.type_name()) + " into bool");
  return v.get<bool>();
}

RpcResult<std::string> ArgDecoder<std::string>::Decode(const json& v) {
  if (!v.is_string()) return rpc::InvalidParams("json: cannot unmarshal " + std::string(v.type_name()) + " into string");
  return v.get<std::string>();
}

RpcResult<BlockNumberArg> ArgDecoder<BlockNumberArg>::Decode(const json& v) {
  auto n = blockTag(v);
  if (!n) return std::unexpected(n.error());
  return BlockNumberArg{*n};
}

// On success exactly one of number and hash is set.
RpcResult<BlockNumberOrHash> ArgDecoder<BlockNumberOrHash>::Decode(const json& v) {
  BlockNumberOrHash out;
  if (v.is_object()) {
    auto num = v.find("blockNumber");
    auto hash = v.find("blockHash");
    // An explicit null counts as not given, so a null blockNumber beside a blockHash selects the
    // hash.
    bool hasNum = num != v.end() && !num->is_null();
    bool hasHash = hash != v.end() && !hash->is_null();
    if (hasNum && hasHash) return rpc::InvalidParams("cannot specify both BlockHash and BlockNumber, choose one or the other");
    if (!hasNum && !hasHash) return rpc::InvalidParams("invalid input: neither blockNumber nor blockHash given");
    if (hasNum) {
      auto n = blockTag(*num);
      if (!n) return std::unexpected(n.error());
      out.number = *n;
    } else {
      auto h = decodeFixed<Hash>(*hash, "common.Hash");
      if (!h) return std::unexpected(h.error());
      out.hash = *h;
    }
    // Accepted beside a number too, though ResolveState looks at it only for a hash.
    if (auto rc = v.find("requireCanonical"); rc != v.end() && !rc->is_null()) {
      if (!rc->is_boolean()) return rpc::InvalidParams("requireCanonical must be a boolean");
      out.requireCanonical = rc->get<bool>();
    }
    return out;
  }
  // A 32-byte hex text is a block hash; anything else a number or tag.
  if (v.is_string() && v.get_ref<const std::string&>().size() == 66) {
    // 66 characters are "0x" and 64 digits. No valid block number is lost: one this long would
    // have leading zeros or exceed int64.
    auto h = decodeFixed<Hash>(v, "common.Hash");
    if (!h) return std::unexpected(h.error());
    out.hash = *h;
    return out;
  }
  auto n = blockTag(v);
  if (!n) return std::unexpected(n.error());
  out.number = *n;
  return out;
}

}  // namespace eth::ethapi
