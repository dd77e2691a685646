// The node's own API entries: admin, debug and web3.

#include <malloc.h>

#include <fstream>
#include <map>
#include <sstream>

#include "ethlib/common/hex.h"
#include "ethlib/crypto/keccak.h"
#include "ethlib/log/handler.h"
#include "ethlib/log/logger.h"
#include "ethlib/node/node.h"
#include "ethlib/rpc/hexutil.h"

namespace eth::node {
namespace {

using rpc::json;
using rpc::RpcResult;

// parseEnode checks an enode URL: "enode://" + 128 hex digits of the node id + "@" host ":" port.
RpcResult<std::string> parseEnode(const json& v) {
  if (!v.is_string()) return rpc::InvalidParams("invalid enode: not a string");
  const auto& s = v.get_ref<const std::string&>();
  const std::string scheme = "enode://";
  if (s.rfind(scheme, 0) != 0) return rpc::RpcErr("invalid enode: missing 'enode://' scheme");
  auto at = s.find('@');
  // The scheme contains no '@', so at is never below its length and the subtraction cannot wrap.
  // Without an '@' the whole rest is taken as the id, so a bad id is reported ahead of a missing
  // host. In a full URL the '@' is at index 136: 8 characters of scheme and 128 digits, which
  // decode to 64 bytes.
  std::string id = s.substr(scheme.size(), at == std::string::npos ? std::string::npos : at - scheme.size());
  auto raw = FromHex(id);
  if (!raw || raw->size() != 64) return rpc::RpcErr("invalid enode: invalid node id");
  if (at == std::string::npos || s.find(':', at) == std::string::npos) {
    return rpc::RpcErr("invalid enode: missing host or port");
  }
  return s;
}

// optString reads an optional string parameter; null or absent gives fallback.
RpcResult<std::string> optString(const json& p, size_t i, const std::string& fallback) {
  const json& v = rpc::Param(p, i);
  if (v.is_null()) return fallback;
  if (!v.is_string()) return rpc::InvalidParams("argument " + std::to_string(i) + ": expected a string");
  return v.get<std::string>();
}

// Reads an optional port given as a JSON number or as a quantity string, so 8545 and "0x2161" mean
// the same. The range is checked on the 64-bit value before narrowing, because 65536 would
// otherwise become port 0. A negative number is not unsigned and ends in the error, as does any
// other type.
RpcResult<uint16_t> optPort(const json& p, size_t i, uint16_t fallback) {
  const json& v = rpc::Param(p, i);
  if (v.is_null()) return fallback;
  if (v.is_number_unsigned() && v.get<uint64_t>() <= 65535) return static_cast<uint16_t>(v.get<uint64_t>());
  if (v.is_string()) {
    auto q = rpc::DecodeQuantity64(v);
    if (q && *q <= 65535) return static_cast<uint16_t>(*q);
  }
  return rpc::InvalidParams("argument " + std::to_string(i) + ": invalid port");
}

// Picks the memory and thread lines out of the kernel's status text for this process. A line such
// as "VmRSS:", a tab and "5120 kB" becomes the key VmRSS with the value "5120 kB", unit included.
// If the file cannot be opened the map is empty, and callers get no error.
std::map<std::string, std::string> procStatus() {
  std::map<std::string, std::string> out;
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    auto c = line.find(':');
    if (c == std::string::npos) continue;
    std::string key = line.substr(0, c), val = line.substr(c + 1);
    // For a value of nothing but blanks the search gives npos, and erase then clears the whole
    // string.
    val.erase(0, val.find_first_not_of(" \t"));
    if (key.rfind("Vm", 0) == 0 || key == "Threads" || key == "RssAnon" || key == "RssFile") out[key] = val;
  }
  return out;
}

// heapStats gives the allocator's view beside the kernel's: what the program holds (in use) and
// what the allocator has taken from the system for it; the difference is free memory the arenas
// keep, which resident size alone cannot tell apart from growth.
std::map<std::string, std::string> heapStats() {
  const struct mallinfo2 mi = ::mallinfo2();
  auto kb = [](size_t bytes) { return std::to_string(bytes / 1024) + " kB"; };
  // Blocks mapped directly from the system (hblkhd) are counted on both sides, so they cancel out
  // in the difference. Division rounds down: 1023 bytes show as "0 kB".
  return {{"HeapInUse", kb(mi.uordblks + mi.hblkhd)}, {"HeapSys", kb(mi.arena + mi.hblkhd)}};
}

}  // namespace

// Builds the services behind the node's own namespaces. Many of the lambdas capture this, so the
// node must outlive the services. The admin and debug methods are split over two services each,
// and the last field of an entry tells them apart: false for the private one, true for the public
// one. A new method's exposure therefore depends on which service it is added to.
std::vector<rpc::API> Node::ownAPIs() {
  auto admin_private = std::make_shared<rpc::Service>();
  admin_private->Method("addPeer", [](const json& p) -> RpcResult<json> {
    auto url = parseEnode(rpc::Param(p, 0));
    if (!url) return std::unexpected(url.error());
    // Accepted and remembered by nobody: this node keeps no peers (maximum peers is 0).
    return json(true);
  });
  // There is no peer list to search, so a well-formed URL gets true whether or not it was ever
  // added. A malformed one gets the same errors as in addPeer.
  admin_private->Method("removePeer", [](const json& p) -> RpcResult<json> {
    auto url = parseEnode(rpc::Param(p, 0));
    if (!url) return std::unexpected(url.error());
    return json(true);
  });
  admin_private->Method("startRPC", [this](const json& p) -> RpcResult<json> {
    auto host = optString(p, 0, config_.http_host.empty() ? "localhost" : config_.http_host);
    auto port = optPort(p, 1, config_.http_port);
    auto cors = optString(p, 2, "");
    auto apis = optString(p, 3, "");
    // All four parameters are parsed first, then the leftmost failure is reported, so a call with
    // several bad arguments names the first.
    if (!host || !port || !cors || !apis) {
      return std::unexpected(!host ? host.error() : !port ? port.error() : !cors ? cors.error() : apis.error());
    }
    // The parameter is looked at again because optString returns "" both for an absent value and
    // for an empty string. Null or absent means the configured list, while "" means an empty list.
    auto modules = rpc::Param(p, 3).is_null() ? config_.http_modules : SplitAndTrim(*apis);
    auto origins = rpc::Param(p, 2).is_null() ? config_.http_cors : SplitAndTrim(*cors);
    // Origins come before modules here. Both are string lists, so swapping them would still
    // compile.
    if (auto st = StartHTTP(*host, *port, origins, modules); !st) return rpc::RpcErr(st.error().message);
    return json(true);
  });
  admin_private->Method("stopRPC", [this](const json&) -> RpcResult<json> {
    if (auto st = StopHTTP(); !st) return rpc::RpcErr(st.error().message);
    return json(true);
  });
  // Works as startRPC does, but takes its fallbacks from the WebSocket settings; the third
  // parameter lists allowed origins.
  admin_private->Method("startWS", [this](const json& p) -> RpcResult<json> {
    auto host = optString(p, 0, config_.ws_host.empty() ? "localhost" : config_.ws_host);
    auto port = optPort(p, 1, config_.ws_port);
    auto origins = optString(p, 2, "");
    auto apis = optString(p, 3, "");
    if (!host || !port || !origins || !apis) {
      return std::unexpected(!host ? host.error() : !port ? port.error() : !origins ? origins.error() : apis.error());
    }
    auto modules = rpc::Param(p, 3).is_null() ? config_.ws_modules : SplitAndTrim(*apis);
    auto allowed = rpc::Param(p, 2).is_null() ? config_.ws_origins : SplitAndTrim(*origins);
    if (auto st = StartWS(*host, *port, allowed, modules); !st) return rpc::RpcErr(st.error().message);
    return json(true);
  });
  admin_private->Method("stopWS", [this](const json&) -> RpcResult<json> {
    if (auto st = StopWS(); !st) return rpc::RpcErr(st.error().message);
    return json(true);
  });

  auto admin_public = std::make_shared<rpc::Service>();
  admin_public->Method("peers", [](const json&) -> RpcResult<json> { return json::array(); });
  admin_public->Method("nodeInfo", [this](const json&) -> RpcResult<json> {
    std::string id = Hex(node_id_.View());
    // The port is what follows the last colon, so ":30303" and "[::]:30303" both give "30303".
    // Without a colon, npos + 1 wraps to 0 and the whole string is used; atoi then gives 0 if it
    // does not begin with a number.
    std::string port = config_.p2p_listen_addr.substr(config_.p2p_listen_addr.rfind(':') + 1);
    int p = std::atoi(port.c_str());
    return json{{"id", id},
                {"name", ClientVersion()},
                {"enode", "enode://" + id + "@127.0.0.1:" + port + "?discport=0"},
                {"ip", "127.0.0.1"},
                {"ports", {{"discovery", 0}, {"listener", p}}},
                {"listenAddr", config_.p2p_listen_addr},
                {"protocols", json::object()}};
  });
  admin_public->Method("datadir", [this](const json&) -> RpcResult<json> { return json(config_.data_dir); });

  auto debug_public = std::make_shared<rpc::Service>();
  debug_public->Method("metrics", [this](const json&) -> RpcResult<json> {
    json m = json::object();
    // The "system" object comes into being with its first entry, so it is absent when procStatus
    // returns nothing.
    for (auto& [k, v] : procStatus()) m["system"][k] = v;
    m["rpc"]["workerThreads"] = pool_->Threads();
    return m;
  });

  auto debug_private = std::make_shared<rpc::Service>();
  debug_private->Method("verbosity", [](const json& p) -> RpcResult<json> {
    const json& v = rpc::Param(p, 0);
    if (!v.is_number_integer()) return rpc::InvalidParams("argument 0: expected an integer level");
    // The filter is shared by the whole process. Only its level changes here; unlike SetVerbosity,
    // this does not make it the root handler. A level of -1 becomes the largest uint32_t and lets
    // everything through.
    log::Glogger()->Verbosity(static_cast<uint32_t>(v.get<int64_t>()));
    return json(nullptr);
  });
  debug_private->Method("stacks", [](const json&) -> RpcResult<json> { return json(ThreadStacks()); });
  debug_private->Method("memStats", [](const json&) -> RpcResult<json> {
    json m = json::object();
    for (auto& [k, v] : procStatus()) m[k] = v;
    // Both maps go into one flat object. The heap keys begin with "Heap" and match none of the
    // names procStatus keeps, so neither overwrites the other.
    for (auto& [k, v] : heapStats()) m[k] = v;
    return m;
  });
  debug_private->Method("freeOSMemory", [](const json&) -> RpcResult<json> {
    ::malloc_trim(0);
    // The result of the trim is not looked at, so the caller gets null even when no memory could
    // be given back.
    return json(nullptr);
  });

  auto web3 = std::make_shared<rpc::Service>();
  web3->Method("clientVersion", [this](const json&) -> RpcResult<json> { return json(ClientVersion()); }, rpc::Runs::kInline);
  // Hashes the decoded bytes, not the hex text: "0x68656c6c6f" hashes the five bytes of "hello".
  // Despite the method's name this is Keccak-256, whose padding differs from standard SHA3-256, so
  // the digests differ too.
  web3->Method("sha3", [](const json& p) -> RpcResult<json> {
    auto data = rpc::DecodeData(rpc::Param(p, 0));
    if (!data) return std::unexpected(data.error());
    return json(HexPrefixed(Keccak256(*data).View()));
  });

  return {
      {"admin", "1.0", admin_private, false}, {"admin", "1.0", admin_public, true},
      {"debug", "1.0", debug_private, false}, {"debug", "1.0", debug_public, true},
      {"web3", "1.0", web3, true},
  };
}

}  // namespace eth::node
