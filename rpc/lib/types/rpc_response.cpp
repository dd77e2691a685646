#include "rpc/lib/types/rpc_response.h"

namespace orvane::rpctypes {
namespace {

// readString fills out from key when it holds a string; null and absence leave it empty.
eth::Status readString(const nlohmann::json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string())
    return eth::Err(std::string("field \"") + key + "\" is " + it->type_name() + ", want string");
  out = it->get<std::string>();
  return {};
}

}  // namespace

eth::Result<RPCResponse> UnmarshalRPCResponse(std::string_view body) {
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) return eth::Err("invalid JSON answer");
  if (!doc.is_object()) return eth::Err(std::string("answer is a JSON ") + doc.type_name() + ", want object");
  RPCResponse r;
  for (auto [key, field] : {std::pair{"jsonrpc", &r.JSONRPC}, {"id", &r.ID}, {"error", &r.Error}}) {
    if (auto st = readString(doc, key, *field); !st) return std::unexpected(st.error());
  }
  if (auto it = doc.find("result"); it != doc.end()) r.Result = *it;
  return r;
}

}  // namespace orvane::rpctypes
