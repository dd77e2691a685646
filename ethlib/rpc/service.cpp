#include "ethlib/rpc/service.h"

#include "ethlib/rpc/json_text.h"

namespace eth::rpc {

Service& Service::TextMethod(const std::string& name, TextMethodFn fn) {
  // Callers that want a value (in-process checks, tests) get the text parsed back.
  MethodFn asValue = [fn](const json& params) -> RpcResult<json> {
    auto raw = fn(params);
    if (!raw) return std::unexpected(raw.error());
    return ParseMessage(raw->text, SIZE_MAX);
  };
  methods_[name] = MethodEntry{std::move(asValue), std::move(fn), Runs::kOnPool};
  return *this;
}

}  // namespace eth::rpc
