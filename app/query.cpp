/*
 * Answers a query by decoding its data as a method call, running it through rpcClient and encoding
 * the result as sorted JSON. A request that cannot be decoded gives EncodingError and a failed
 * call gives InternalError, both with the bare error message as the log. The query's path and the
 * request's id have no influence on the response.
 */
#include <cctype>

#include "app/app.h"
#include "app/json_encode.h"
#include "ethlib/log/logger.h"
#include "ethlib/rpc/json_text.h"

namespace orvane::app {
namespace {

// jsonRequest is the query payload: a JSON-RPC style call.
struct jsonRequest {
  std::string Method;
  nlohmann::json ID;
  // An empty list by default, so a request with absent or null params still passes an array to the
  // call.
  nlohmann::json Params = nlohmann::json::array();
};

// Only key is lowered, so name must be given in lower case.
bool keyIs(const std::string& key, std::string_view name) {
  if (key.size() != name.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(key[i])) != name[i]) return false;
  }
  return true;
}

// decodeRequest reads data as a jsonRequest; keys match without regard to case, null is the
// empty request, and other keys are ignored.
eth::Result<jsonRequest> decodeRequest(std::string_view data) {
  auto doc = eth::rpc::ParseMessage(data);
  if (!doc) return eth::Err(doc.error().message);
  jsonRequest req;
  if (doc->is_null()) return req;
  if (!doc->is_object())
    return eth::Err(std::string("cannot decode a JSON ") + doc->type_name() + " into a query request");
  // Keys that differ only in case all match, and the last one visited wins; a null method or
  // params leaves the earlier value in place.
  for (const auto& [key, value] : doc->items()) {
    if (keyIs(key, "method")) {
      if (value.is_null()) continue;
      if (!value.is_string()) return eth::Err("query field \"method\" must be a string");
      req.Method = value.get<std::string>();
    } else if (keyIs(key, "params")) {
      if (value.is_null()) continue;
      if (!value.is_array()) return eth::Err("query field \"params\" must be a list");
      req.Params = value;
    } else if (keyIs(key, "id")) {
      req.ID = value;
    }
  }
  return req;
}

}  // namespace

::types::ResponseQuery OrvaneApplication::Query(const ::types::RequestQuery& query) {
  eth::log::Info("Query");
  ::types::ResponseQuery res;
  auto req = decodeRequest(query.data());
  if (!req) {
    res.set_code(::types::CodeType::EncodingError);
    res.set_log(req.error().message);
    return res;
  }
  auto result = rpcClient->Call(req->Method, req->Params);
  if (!result) {
    res.set_code(::types::CodeType::InternalError);
    res.set_log(result.error().message);
    return res;
  }
  res.set_code(::types::CodeType::OK);
  res.set_value(EncodeSortedJSON(*result));
  return res;
}

}  // namespace orvane::app
