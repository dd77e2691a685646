#pragma once
// The parameter binder: a handler declares its parameters as C++ types and Bind turns the JSON
// array of a call into them, so no handler reads JSON itself. Every mismatch gets the
// conventional invalid-params answer: "invalid argument N: <why>", "missing value for required
// argument N", "too many arguments, want at most N", "non-array args".
//
// Types with a decoder: uint64_t (quantity), uint256 (quantity), Bytes (data), Address, Hash,
// bool, std::string, json (taken as sent), BlockNumber tags (BlockNumberArg), BlockNumberOrHash,
// and the argument records of args.h. std::optional<T> marks an optional parameter (absent or
// null gives nullopt); only trailing parameters should be optional.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ethlib/common/bytes.h"
#include "ethlib/common/fixed_bytes.h"
#include "ethlib/common/uint256.h"
#include "ethlib/ethapi/backend.h"
#include "ethlib/rpc/errors.h"
#include "ethlib/rpc/service.h"

namespace eth::ethapi {

using rpc::json;
using rpc::RpcError;
using rpc::RpcResult;

// BlockNumberArg: a block number or one of "earliest", "latest", "pending".
struct BlockNumberArg {
  BlockNumber number = kLatestBlockNumber;
};

// BlockNumberOrHash: either form, as eth_call and eth_getBalance take it (EIP-1898): a number
// or tag, or {"blockNumber": ...} or {"blockHash": ..., "requireCanonical": bool}.
struct BlockNumberOrHash {
  std::optional<BlockNumber> number;
  std::optional<Hash> hash;
  bool requireCanonical = false;
};

// ArgDecoder<T>::Decode reads one value; the error's message is the reason alone (the binder
// adds the argument position).
template <typename T>
struct ArgDecoder;

template <>
struct ArgDecoder<uint64_t> {
  static RpcResult<uint64_t> Decode(const json& v);
};
template <>
struct ArgDecoder<uint256> {
  static RpcResult<uint256> Decode(const json& v);
};
template <>
struct ArgDecoder<Bytes> {
  static RpcResult<Bytes> Decode(const json& v);
};
template <>
struct ArgDecoder<Address> {
  static RpcResult<Address> Decode(const json& v);
};
template <>
struct ArgDecoder<Hash> {
  static RpcResult<Hash> Decode(const json& v);
};
template <>
struct ArgDecoder<bool> {
  static RpcResult<bool> Decode(const json& v);
};
template <>
struct ArgDecoder<std::string> {
  static RpcResult<std::string> Decode(const json& v);
};
template <>
struct ArgDecoder<json> {
  static RpcResult<json> Decode(const json& v) { return v; }
};
template <>
struct ArgDecoder<BlockNumberArg> {
  static RpcResult<BlockNumberArg> Decode(const json& v);
};
template <>
struct ArgDecoder<BlockNumberOrHash> {
  static RpcResult<BlockNumberOrHash> Decode(const json& v);
};

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

RpcError ArgError(size_t index, const RpcError& why);
RpcError MissingArg(size_t index);

template <typename T>
RpcResult<T> DecodeArg(const json& params, size_t index) {
  const bool present = index < params.size() && !params[index].is_null();
  if constexpr (IsOptional<T>::value) {
    if (!present) return T{};
    auto v = ArgDecoder<typename T::value_type>::Decode(params[index]);
    if (!v) return std::unexpected(ArgError(index, v.error()));
    return T(std::move(*v));
  } else {
    if (!present) return std::unexpected(MissingArg(index));
    auto v = ArgDecoder<T>::Decode(params[index]);
    if (!v) return std::unexpected(ArgError(index, v.error()));
    return std::move(*v);
  }
}

// Signature<F> names the decayed parameter types of a callable's call operator.
template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...) const> {
  using Args = std::tuple<std::decay_t<A>...>;
};
template <typename C, typename R, typename... A>
struct Signature<R (C::*)(A...)> {
  using Args = std::tuple<std::decay_t<A>...>;
};

RpcResult<void> CheckShape(const json& params, size_t arity);

template <typename Tuple, size_t... I>
RpcResult<Tuple> DecodeAll(const json& params, std::index_sequence<I...>) {
  Tuple out;
  RpcError err;
  bool ok = true;
  // Decoded left to right; the first failure wins.
  auto one = [&](auto& slot, size_t index) {
    if (!ok) return;
    using T = std::decay_t<decltype(slot)>;
    auto v = DecodeArg<T>(params, index);
    if (!v) {
      ok = false;
      err = v.error();
      return;
    }
    slot = std::move(*v);
  };
  (one(std::get<I>(out), I), ...);
  if (!ok) return std::unexpected(err);
  return out;
}

}  // namespace detail

// BindAs wraps fn (any callable returning RpcResult<R>) as a method that decodes its typed
// parameters from the call's JSON array first.
template <typename R, typename F>
std::function<RpcResult<R>(const json&)> BindAs(F fn) {
  using Args = typename detail::Signature<F>::Args;
  constexpr size_t kArity = std::tuple_size_v<Args>;
  return [fn = std::move(fn)](const json& params) -> RpcResult<R> {
    if (auto st = detail::CheckShape(params, kArity); !st) return std::unexpected(st.error());
    auto args = detail::DecodeAll<Args>(params, std::make_index_sequence<kArity>{});
    if (!args) return std::unexpected(args.error());
    return std::apply(fn, std::move(*args));
  };
}

// Bind: BindAs for a handler answering a JSON value.
template <typename F>
rpc::MethodFn Bind(F fn) {
  return BindAs<json>(std::move(fn));
}

// Method registers a bound handler on service (shorthand for service.Method(name, Bind(fn))).
template <typename F>
void Method(rpc::Service& service, const std::string& name, F fn) {
  service.Method(name, Bind(std::move(fn)));
}

// TextMethod registers a bound handler answering its result as JSON text (rpc::RawJson).
template <typename F>
void TextMethod(rpc::Service& service, const std::string& name, F fn) {
  service.TextMethod(name, BindAs<rpc::RawJson>(std::move(fn)));
}

// InlineMethod registers a bound handler that reads only memory and never blocks, answered on
// the endpoint's I/O thread (rpc::Runs::kInline).
template <typename F>
void InlineMethod(rpc::Service& service, const std::string& name, F fn) {
  service.Method(name, Bind(std::move(fn)), rpc::Runs::kInline);
}

}  // namespace eth::ethapi
