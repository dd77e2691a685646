#pragma once
// The node container's configuration: where its files live and which endpoints it opens.

#include <cstdint>
#include <string>
#include <vector>

#include "ethlib/common/error.h"
#include "ethlib/crypto/secp256k1.h"

namespace eth::node {

inline constexpr uint16_t kDefaultHTTPPort = 8545;
inline constexpr uint16_t kDefaultWSPort = 8546;

struct Config {
  // Name names the instance directory inside the data directory and begins the client version.
  std::string name;
  // Version is reported after the name in the client version ("name/vVersion/os-arch/compiler").
  std::string version;
  // DataDir holds everything; empty keeps the chain in memory and keys in a temporary directory.
  std::string data_dir;
  // KeyStoreDir defaults to "keystore" in the data directory.
  std::string key_store_dir;
  // IPCPath: a bare name lives in the data directory; an absolute path is used as is; empty
  // opens no IPC endpoint.
  std::string ipc_path;

  std::string http_host;  // empty: no HTTP endpoint
  uint16_t http_port = kDefaultHTTPPort;
  std::vector<std::string> http_cors;
  std::vector<std::string> http_modules;
  std::string ws_host;  // empty: no WebSocket endpoint
  uint16_t ws_port = kDefaultWSPort;
  std::vector<std::string> ws_origins;
  std::vector<std::string> ws_modules;

  // Bounds of one WebSocket or IPC connection (0: none): live subscriptions, and bytes of
  // answers and notifications queued for a peer that does not read (beyond it, it is dropped).
  size_t max_subscriptions_per_conn = 1024;
  size_t max_outbound_bytes = 64 * 1024 * 1024;

  // The peer layer's listening address, reported by admin_nodeInfo; this node runs no peers.
  std::string p2p_listen_addr = ":30303";
  int max_peers = 0;
  bool no_discovery = true;

  // IPCEndpoint resolves ipc_path against the data directory ("" when IPC is off).
  std::string IPCEndpoint() const;
  // HTTPEndpoint and WSEndpoint are "host:port", or "" when the endpoint is off.
  std::string HTTPEndpoint() const;
  std::string WSEndpoint() const;
  // InstanceDir is the data directory joined with the name ("" without a data directory).
  std::string InstanceDir() const;
  // ResolvePath places a relative path inside the instance directory.
  std::string ResolvePath(const std::string& path) const;
  // Validate refuses names that would escape or collide inside the data directory.
  Status Validate() const;
};

// DefaultDataDir is the home directory joined with ".ethereum", or "" without a home directory.
std::string DefaultDataDir();
// DefaultConfig: the library's defaults (modules "net" and "web3" for HTTP and WebSocket).
Config DefaultConfig();

// SplitAndTrim splits a comma-separated list and trims white space around each piece, dropping
// empty pieces.
std::vector<std::string> SplitAndTrim(const std::string& list);

// LoadOrCreateNodeKey reads the private key kept in "nodekey" of the instance directory (64 hex
// digits), creating it (owner-only) at the first start; without a data directory the key is fresh.
Result<PrivateKey> LoadOrCreateNodeKey(const Config& config);

}  // namespace eth::node
