/*
 * Checks a configurable gRPC service name part by part and joins a service and a method into a
 * request path; the path builder does not validate its input.
 */
#include "vantor/types/grpc_service.h"

namespace types {
namespace {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool validPart(std::string_view part) {
  if (part.empty() || (part[0] >= '0' && part[0] <= '9')) return false;
  for (char c : part)
    if (!isWordChar(c)) return false;
  return true;
}

}  // namespace

eth::Status CheckGRPCServiceName(std::string_view name) {
  size_t parts = 0;
  bool ok = !name.empty();
  // A dot at the end leaves start equal to name.size(), so <= is needed to visit the empty last
  // part: "pkg." gives "pkg" and then "", which fails.
  for (size_t start = 0; ok && start <= name.size(); ++parts) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    ok = validPart(name.substr(start, dot - start));
    start = dot + 1;
  }
  if (ok && parts >= 2) return {};
  return eth::Err("invalid gRPC service name \"" + std::string(name) +
                  "\": expected package.Service (letters, digits, underscores, dots)");
}

std::string GRPCMethodPath(std::string_view service, std::string_view method) {
  std::string path;
  path.reserve(service.size() + method.size() + 2);
  path.append("/").append(service).append("/").append(method);
  return path;
}

}  // namespace types
