#pragma once
// The object arguments of the API set, decoded by the binder: call and transaction arguments,
// log filter criteria, tracing options.

#include <optional>
#include <string>
#include <vector>

#include "ethlib/ethapi/binder.h"
#include "ethlib/ethapi/filters/criteria.h"

namespace eth::ethapi {

// TransactionArgs: what eth_call, eth_estimateGas, eth_sendTransaction and signTransaction take.
// "input" is the newer name of "data"; both may be given only when equal. gasPrice excludes the
// fee caps of EIP-1559 (maxFeePerGas, maxPriorityFeePerGas).
struct TransactionArgs {
  std::optional<Address> from;
  std::optional<Address> to;
  std::optional<uint64_t> gas;
  std::optional<uint256> gasPrice;
  std::optional<uint256> maxFeePerGas;
  std::optional<uint256> maxPriorityFeePerGas;
  std::optional<uint256> value;
  std::optional<uint64_t> nonce;
  std::optional<Bytes> data;
  std::optional<AccessList> accessList;
  std::optional<uint64_t> type;
  std::optional<uint256> chainId;

  bool HasFeeCaps() const { return maxFeePerGas || maxPriorityFeePerGas; }
};

// TraceConfig: options of the debug tracing methods.
struct TraceConfig {
  bool disableStorage = false;
  bool disableMemory = false;
  bool disableStack = false;
  uint64_t limit = 0;  // struct logs kept; 0 keeps all
  std::optional<std::string> tracer;
  std::optional<std::string> timeout;
};

template <>
struct ArgDecoder<AccessList> {
  static RpcResult<AccessList> Decode(const json& v);
};
template <>
struct ArgDecoder<TransactionArgs> {
  static RpcResult<TransactionArgs> Decode(const json& v);
};
template <>
struct ArgDecoder<FilterCriteria> {
  static RpcResult<FilterCriteria> Decode(const json& v);
};
template <>
struct ArgDecoder<TraceConfig> {
  static RpcResult<TraceConfig> Decode(const json& v);
};

}  // namespace eth::ethapi
