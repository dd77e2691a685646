/*
 * Turns the JSON arguments of RPC calls into typed structures: access lists, transaction
 * arguments, log filter criteria and trace settings. Each Decode reads an object member by member
 * through small helpers, which hand the value to the ArgDecoder of the member's type and put the
 * member's name in front of any error. The first failure ends the decoding and is returned as an
 * invalid-params error, so a caller gets either a complete structure or none. Rules that span
 * several members, such as fee fields that exclude each other, are checked once the members
 * involved have been read.
 */
#include "ethlib/ethapi/args.h"

namespace eth::ethapi {
namespace {

// field decodes an optional member of an object; the error names the member.
template <typename T>
RpcResult<void> field(const json& obj, const char* name, std::optional<T>& out) {
  // A missing member and an explicit null are treated alike: out stays as it was and the call
  // succeeds.
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return {};
  auto v = ArgDecoder<T>::Decode(*it);
  if (!v) return rpc::InvalidParams(std::string(name) + ": " + v.error().message);
  out = std::move(*v);
  return {};
}

// Goes through an optional so that a missing member leaves the default already in out.
RpcResult<void> boolField(const json& obj, const char* name, bool& out) {
  std::optional<bool> v;
  if (auto st = field(obj, name, v); !st) return st;
  if (v) out = *v;
  return {};
}

RpcResult<void> objectExpected(const json& v, const char* what) {
  if (!v.is_object()) {
    return rpc::InvalidParams(std::string("json: cannot unmarshal ") + v.type_name() + " into " + what);
  }
  return {};
}

// Returns from the enclosing function on failure, so it fits only functions whose result can be
// built from std::unexpected with the same error type. The do-while makes it a single statement
// that is usable after an if.
#define TRY(expr)                                       \
  do {                                                  \
    if (auto st_ = (expr); !st_) return std::unexpected(st_.error()); \
  } while (0)

// There are two layers to the result: the outer one holds a decoding error, the inner one is empty
// when the member was not given.
RpcResult<std::optional<BlockNumber>> blockField(const json& obj, const char* name) {
  std::optional<BlockNumberArg> b;
  TRY(field(obj, name, b));
  if (!b) return std::nullopt;
  return b->number;
}

// Accepts null, one address string or an array of them, and gives a list in each case; null gives
// an empty one.
RpcResult<std::vector<Address>> addresses(const json& v) {
  std::vector<Address> out;
  if (v.is_null()) return out;
  if (v.is_string()) {
    auto a = ArgDecoder<Address>::Decode(v);
    if (!a) return rpc::InvalidParams("invalid address: " + a.error().message);
    out.push_back(*a);
    return out;
  }
  if (!v.is_array()) return rpc::InvalidParams("invalid addresses in query");
  for (const auto& e : v) {
    auto a = ArgDecoder<Address>::Decode(e);
    if (!a) return rpc::InvalidParams("invalid address: " + a.error().message);
    out.push_back(*a);
  }
  return out;
}

// The outer index is the topic position and the inner list holds the hashes accepted there. For
// example, [null, [A, B]] becomes {{}, {A, B}}: anything first, then A or B.
RpcResult<std::vector<std::vector<Hash>>> topics(const json& v) {
  std::vector<std::vector<Hash>> out;
  if (v.is_null()) return out;
  if (!v.is_array()) return rpc::InvalidParams("invalid topic(s)");
  for (const auto& pos : v) {
    std::vector<Hash> set;
    if (pos.is_string()) {
      auto h = ArgDecoder<Hash>::Decode(pos);
      if (!h) return rpc::InvalidParams("invalid topic(s)");
      set.push_back(*h);
    } else if (pos.is_array()) {
      for (const auto& t : pos) {
        // A null inside an OR-list matches anything, as an empty position does.
        if (t.is_null()) {
          // Hashes already collected are dropped too, because an empty set is what stands for a
          // wildcard; the rest of this list is not read.
          set.clear();
          break;
        }
        auto h = ArgDecoder<Hash>::Decode(t);
        if (!h) return rpc::InvalidParams("invalid topic(s)");
        set.push_back(*h);
      }
    } else if (!pos.is_null()) {
      return rpc::InvalidParams("invalid topic(s)");
    }
    // Pushed for a null position as well, so that later positions keep their index.
    out.push_back(std::move(set));
  }
  return out;
}

}  // namespace

RpcResult<AccessList> ArgDecoder<AccessList>::Decode(const json& v) {
  if (!v.is_array()) return rpc::InvalidParams(std::string("json: cannot unmarshal ") + v.type_name() + " into access list");
  AccessList out;
  for (const auto& e : v) {
    TRY(objectExpected(e, "access tuple"));
    std::optional<Address> addr;
    TRY(field(e, "address", addr));
    // field() accepts a missing member, so a required one has to be checked for here. storageKeys
    // may be left out and then stays empty.
    if (!addr) return rpc::InvalidParams("missing required field 'address' for AccessTuple");
    AccessTuple t{*addr, {}};
    if (auto it = e.find("storageKeys"); it != e.end() && !it->is_null()) {
      if (!it->is_array()) return rpc::InvalidParams("storageKeys: expected an array");
      for (const auto& k : *it) {
        auto h = ArgDecoder<Hash>::Decode(k);
        if (!h) return rpc::InvalidParams("storageKeys: " + h.error().message);
        t.storageKeys.push_back(*h);
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

RpcResult<TransactionArgs> ArgDecoder<TransactionArgs>::Decode(const json& v) {
  TRY(objectExpected(v, "transaction arguments"));
  TransactionArgs a;
  TRY(field(v, "from", a.from));
  TRY(field(v, "to", a.to));
  TRY(field(v, "gas", a.gas));
  TRY(field(v, "gasPrice", a.gasPrice));
  TRY(field(v, "maxFeePerGas", a.maxFeePerGas));
  TRY(field(v, "maxPriorityFeePerGas", a.maxPriorityFeePerGas));
  // A legacy gas price and the fee caps are two exclusive ways of pricing a transaction.
  if (a.gasPrice && a.HasFeeCaps()) {
    return rpc::InvalidParams("both gasPrice and (maxFeePerGas or maxPriorityFeePerGas) specified");
  }
  // Compared only when both are given; equal values pass.
  if (a.maxFeePerGas && a.maxPriorityFeePerGas && *a.maxPriorityFeePerGas > *a.maxFeePerGas) {
    return rpc::InvalidParams("maxFeePerGas (" + a.maxFeePerGas->ToDecimal() + ") < maxPriorityFeePerGas (" +
                              a.maxPriorityFeePerGas->ToDecimal() + ")");
  }
  TRY(field(v, "value", a.value));
  TRY(field(v, "accessList", a.accessList));
  TRY(field(v, "type", a.type));
  TRY(field(v, "chainId", a.chainId));
  if (a.type && *a.type > kDynamicFeeTxType) return rpc::InvalidParams("transaction type not supported");
  TRY(field(v, "nonce", a.nonce));
  std::optional<Bytes> data, input;
  TRY(field(v, "data", data));
  TRY(field(v, "input", input));
  // The two names mean the same call data, so giving both is accepted as long as the bytes agree.
  if (data && input && *data != *input) {
    return rpc::InvalidParams(
        "both \"data\" and \"input\" are set and not equal. Please use \"input\" to pass transaction call data");
  }
  // With neither given, a.data stays empty, which differs from data given as "0x".
  a.data = input ? input : data;
  return a;
}

RpcResult<FilterCriteria> ArgDecoder<FilterCriteria>::Decode(const json& v) {
  TRY(objectExpected(v, "filter criteria"));
  FilterCriteria c;
  TRY(field(v, "blockHash", c.blockHash));
  auto from = blockField(v, "fromBlock");
  if (!from) return std::unexpected(from.error());
  auto to = blockField(v, "toBlock");
  if (!to) return std::unexpected(to.error());
  // *from and *to are optionals, so this asks whether the member was given, not whether the number
  // is non-zero: a fromBlock of "0x0" also conflicts with blockHash.
  if (c.blockHash && (*from || *to)) {
    return rpc::InvalidParams("cannot specify both BlockHash and FromBlock/ToBlock, choose one or the other");
  }
  c.fromBlock = *from;
  c.toBlock = *to;
  // No null check is needed here, since addresses() turns null into an empty list; topics() below
  // does the same.
  if (auto it = v.find("address"); it != v.end()) {
    auto a = addresses(*it);
    if (!a) return std::unexpected(a.error());
    c.addresses = std::move(*a);
  }
  if (auto it = v.find("topics"); it != v.end()) {
    auto t = topics(*it);
    if (!t) return std::unexpected(t.error());
    c.topics = std::move(*t);
  }
  return c;
}

RpcResult<TraceConfig> ArgDecoder<TraceConfig>::Decode(const json& v) {
  TRY(objectExpected(v, "trace config"));
  TraceConfig c;
  TRY(boolField(v, "disableStorage", c.disableStorage));
  // Read before enableMemory, which therefore wins when both are given.
  TRY(boolField(v, "disableMemory", c.disableMemory));
  TRY(boolField(v, "disableStack", c.disableStack));
  // The newer name of the memory switch turns it on instead of off.
  if (auto it = v.find("enableMemory"); it != v.end() && it->is_boolean()) c.disableMemory = !it->get<bool>();
  // Left out or null, the limit keeps its default.
  if (auto it = v.find("limit"); it != v.end() && !it->is_null()) {
    // A JSON integer may be held signed; only its value matters.
    if (!it->is_number_integer() || it->get<int64_t>() < 0) {
      return rpc::InvalidParams("limit: expected a non-negative integer");
    }
    c.limit = it->get<uint64_t>();
  }
  TRY(field(v, "tracer", c.tracer));
  TRY(field(v, "timeout", c.timeout));
  return c;
}

#undef TRY

}  // namespace eth::ethapi
