#pragma once
// Settings shared by the network endpoints, and the origin rule they apply.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ethlib/rpc/json_text.h"

namespace eth::rpc {

struct EndpointOptions {
  // Browser origins allowed to call (HTTP: CORS domains; WebSocket: origins). "*" allows every
  // origin. A request that carries no Origin header (not from a browser) is always allowed.
  std::vector<std::string> origins;
  size_t max_message_bytes = kMaxRequestBytes;
  // A connection that sends nothing for this long is closed (keep-alive idle and half-open peers).
  std::chrono::milliseconds idle_timeout = std::chrono::seconds(60);
  size_t max_connections = 4096;
  // Bytes of replies and notifications queued for a peer that does not read; beyond it the
  // connection is dropped.
  size_t max_outbound_bytes = 64 * 1024 * 1024;
};

// OriginAllowed applies the rule above, comparing origins without regard to letter case.
bool OriginAllowed(const std::vector<std::string>& allowed, std::string_view origin);

}  // namespace eth::rpc
