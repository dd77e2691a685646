#pragma once
// The Ethereum JSON-RPC value conventions: quantities are 0x-prefixed hex without leading zeros
// ("0x0" for zero), data is 0x-prefixed hex of whole bytes. Decoding errors are invalid params.

#include <cstdint>
#include <string>

#include "ethlib/common/bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/rpc/errors.h"

namespace eth::rpc {

std::string EncodeQuantity(uint64_t v);
std::string EncodeQuantity(const uint256& v);
std::string EncodeData(BytesView data);

// Errors (as invalid params): "hex string without 0x prefix", "hex string \"0x\"",
// "hex number with leading zero digits", "invalid hex string", "hex number > 64 bits"
// (or "> 256 bits"), "json: cannot unmarshal non-string into quantity".
RpcResult<uint64_t> DecodeQuantity64(const json& v);
RpcResult<uint256> DecodeQuantity256(const json& v);
RpcResult<Bytes> DecodeData(const json& v);

// Param returns params[i] or null when absent (optional trailing arguments).
inline const json& Param(const json& params, size_t i) {
  static const json kNull;
  return params.is_array() && i < params.size() ? params[i] : kNull;
}

}  // namespace eth::rpc
