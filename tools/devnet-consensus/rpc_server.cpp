/*
 * Answers HTTP requests with JSON by calling into the node. One thread accepts connections and
 * gives each a thread of its own, which reads requests in turn, gathers query and form arguments
 * into one map and passes them to HandleRpc; that picks the node call by path and wraps its answer
 * or failure. The accept loop and the connection threads watch stopping_, and the connection list
 * is guarded by connsMu_. Stop ends the accept thread first, then the connections.
 */
#include "tools/devnet-consensus/rpc_server.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "ethlib/common/hex.h"

namespace orvane::devnet {

namespace http = boost::beast::http;
using nlohmann::json;

namespace {

// Bodies carry at most one transaction in hex, plus the form's overhead.
constexpr size_t kMaxBody = 1 << 20;

json hexOf(eth::BytesView b) { return eth::HexPrefixed(b); }

json resultJSON(const TxResult& r) { return {{"code", r.code}, {"data", hexOf(r.data)}, {"log", r.log}}; }

RpcReply ok(json result) { return {200, {{"jsonrpc", "2.0"}, {"id", ""}, {"result", std::move(result)}, {"error", ""}}}; }
RpcReply fail(int status, const std::string& message) {
  return {status, {{"jsonrpc", "2.0"}, {"id", ""}, {"result", nullptr}, {"error", message}}};
}
RpcReply fail(const Failure& f) { return fail(f.status, f.message); }

// Two application hashes can appear: the header's app_hash is the state before this block, while
// results.app_hash is the state after it. The results part is left out until the block has an
// application hash of its own.
json blockJSON(const Block& b) {
  json txs = json::array();
  for (const auto& tx : b.txs) txs.push_back(hexOf(tx));
  json header = {{"chain_id", b.chainId},         {"height", b.height},
                 {"time", b.time},                {"num_txs", b.txs.size()},
                 {"last_block_id", {{"hash", hexOf(b.lastBlockHash)}}},
                 {"data_hash", hexOf(b.DataHash())}, {"app_hash", hexOf(b.lastAppHash)}};
  json out = {{"block_id", {{"hash", hexOf(b.Hash())}}}, {"block", {{"header", header}, {"data", {{"txs", txs}}}}}};
  if (b.appHash) {
    json results = json::array();
    for (const auto& r : b.results) results.push_back(resultJSON(r));
    out["results"] = {{"app_hash", hexOf(*b.appHash)}, {"deliver_tx", results}};
  }
  return out;
}

// The size bound counts characters: two hex digits per byte plus two for the 0x prefix, so a limit
// of 131072 bytes allows 262146 characters.
eth::Result<eth::Bytes> txArg(const Node& node, const Args& args) {
  auto it = args.find("tx");
  if (it == args.end()) return eth::Err("missing argument tx");
  // Hex doubles the size: refuse an oversized argument before decoding it.
  if (it->second.size() > 2 * node.Settings().maxTxBytes + 2) {
    return eth::Err("tx is too large: more than " + std::to_string(node.Settings().maxTxBytes) + " bytes");
  }
  auto tx = BytesArg(it->second);
  if (!tx) return eth::Err("tx: " + tx.error().what());
  return tx;
}

const char* kEndpoints[] = {"/status", "/broadcast_tx_sync", "/broadcast_tx_async", "/broadcast_tx_commit",
                            "/block?height=_", "/tx?hash=_"};

// Both forms wait for BroadcastSync, and wantCheck only selects what is reported. Without it the
// code is a fixed 0 and says nothing about the check's outcome. A Failure sets the HTTP status; a
// nonzero code inside the check result still goes out with 200.
RpcReply broadcast(Node& node, const Args& args, bool wantCheck) {
  auto tx = txArg(node, args);
  if (!tx) return fail(400, tx.error().what());
  auto res = node.BroadcastSync(std::move(*tx));
  if (!res) return fail(res.error());
  json out = {{"hash", res->hash.HexPrefixed()}};
  if (wantCheck) {
    out.update(resultJSON(res->check));
  } else {
    out["code"] = 0, out["data"] = "0x", out["log"] = "";
  }
  return ok(out);
}

}  // namespace

// Bad arguments give 400 here, while failures from the node keep the status the node chose. The
// HTTP method plays no part, so GET and POST reach the same calls.
RpcReply HandleRpc(Node& node, const std::string& path, const Args& args) {
  if (path == "/" || path.empty()) {
    json list = json::array();
    for (const char* e : kEndpoints) list.push_back(e);
    return ok({{"endpoints", list}});
  }
  if (path == "/status") return ok(node.Status());
  if (path == "/broadcast_tx_sync") return broadcast(node, args, true);
  // The check still runs before the answer: the mempool never holds an unchecked transaction.
  if (path == "/broadcast_tx_async") return broadcast(node, args, false);
  if (path == "/broadcast_tx_commit") {
    auto tx = txArg(node, args);
    if (!tx) return fail(400, tx.error().what());
    auto res = node.BroadcastCommit(std::move(*tx));
    if (!res) return fail(res.error());
    json out = {{"hash", res->hash.HexPrefixed()}, {"height", res->height}, {"check_tx", resultJSON(res->check)}};
    out["deliver_tx"] = res->deliver ? resultJSON(*res->deliver) : json(nullptr);
    return ok(out);
  }
  if (path == "/block") {
    // Leaving height out is the same as height=0, which asks for the newest committed block.
    uint64_t height = 0;
    if (auto it = args.find("height"); it != args.end()) {
      auto h = UintArg(it->second);
      if (!h) return fail(400, "height: " + h.error().what());
      height = *h;
    }
    auto b = node.BlockAt(height);
    if (!b) return fail(b.error());
    return ok(blockJSON(*b));
  }
  if (path == "/tx") {
    auto it = args.find("hash");
    if (it == args.end()) return fail(400, "missing argument hash");
    auto raw = BytesArg(it->second);
    if (!raw || raw->size() != 32) return fail(400, "hash: expected 0x followed by 64 hex digits");
    auto found = node.FindTx(eth::Hash::FromView(*raw));
    if (!found) return fail(found.error());
    const Block& b = found->block;
    json out = {{"hash", it->second}, {"height", b.height}, {"index", found->index}, {"tx", hexOf(b.txs[found->index])}};
    // A block may hold fewer results than transactions, so the index is checked before use; a
    // transaction with no result yet gets null.
    out["tx_result"] = found->index < b.results.size() ? resultJSON(b.results[found->index]) : json(nullptr);
    return ok(out);
  }
  std::string known;
  for (const char* e : kEndpoints) known += std::string(known.empty() ? "" : ", ") + e;
  return fail(404, "unknown method " + path + "; the endpoints are " + known);
}

// Binding and listening happen before the accept thread starts, so an address in use is reported
// to the caller and the returned address already takes connections.
eth::Result<std::string> RpcServer::Start(const std::string& address) {
  const size_t sep = address.find("://");
  if (sep == std::string::npos || address.substr(0, sep) != "tcp") {
    return eth::Err("invalid RPC address " + address + ": expected tcp://host:port");
  }
  auto parts = client::SplitHostPort(address.substr(sep + 3));
  if (!parts) return eth::Err("invalid RPC address " + address + ": " + parts.error().what());
  const auto& [host, service] = *parts;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* res = nullptr;
  // An empty host passes null, which together with AI_PASSIVE resolves to the wildcard address.
  // Only the first address found is used.
  if (int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &res); rc != 0) {
    return eth::Err("listen " + address + ": " + gai_strerror(rc));
  }
  int fd = ::socket(res->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // SO_REUSEADDR lets a restarted node bind its port again while old connections linger in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  if (fd < 0 || ::bind(fd, res->ai_addr, res->ai_addrlen) != 0 || ::listen(fd, 128) != 0) {
    const std::string err = std::strerror(errno);
    freeaddrinfo(res);
    if (fd >= 0) ::close(fd);
    return eth::Err("listen " + address + ": " + err);
  }
  freeaddrinfo(res);
  listenFd_ = fd;
  // Port 0 is replaced by the system on bind, so the real port has to be read back from the
  // socket.
  sockaddr_storage bound{};
  socklen_t len = sizeof(bound);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  char text[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  if (bound.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&bound);
    ::inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof(text));
    port = ntohs(a->sin6_port);
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&bound);
    ::inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text));
    port = ntohs(a->sin_port);
  }
  acceptThread_ = std::thread([this] { acceptLoop(); });
  // IPv6 needs brackets to keep its colons apart from the port, as in [::1]:46657.
  return (bound.ss_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text)) + ":" + std::to_string(port);
}

// The exchange makes a second call, such as the destructor's, do nothing. The flag is not reset,
// so a stopped server cannot be started again.
void RpcServer::Stop() {
  if (stopping_.exchange(true)) return;
  // Joined first: after this no connection can be added behind the shutdown pass below, and nobody
  // polls the listening socket when it is closed.
  if (acceptThread_.joinable()) acceptThread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
  {
    std::lock_guard lock(connsMu_);
    for (auto& c : conns_) ::shutdown(c.fd, SHUT_RDWR);
  }
  // The shutdown wakes threads blocked in a read, so these joins can finish. A thread inside
  // HandleRpc is waited for until that call returns.
  reap(true);
}

// Splicing moves list nodes without moving the conn objects, so the pointers held by serve stay
// valid. The joins run after connsMu_ is released, so the lock isn't held while waiting for a
// thread.
void RpcServer::reap(bool all) {
  std::list<conn> finished;
  {
    std::lock_guard lock(connsMu_);
    for (auto it = conns_.begin(); it != conns_.end();) {
      if (all || it->done) {
        // Taken before the splice, since afterwards the iterator walks the finished list instead.
        auto next = std::next(it);
        finished.splice(finished.end(), conns_, it);
        it = next;
      } else {
        ++it;
      }
    }
  }
  for (auto& c : finished) {
    if (c.thread.joinable()) c.thread.join();
  }
}

void RpcServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The 200 ms timeout bounds how long a stop request goes unnoticed; a bare accept could block
    // until the next client.
    if (::poll(&p, 1, 200) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Finished connections are dropped before the count below, so they don't use up the limit. It
    // must precede the lock, because reap takes the same non-recursive mutex.
    reap(false);
    std::lock_guard lock(connsMu_);
    if (conns_.size() >= maxConns_) {
      ::close(fd);  // over the limit: refuse rather than queue unbounded work
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    // An idle keep-alive connection gives its thread back after a while.
    timeval tv{120, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    // A list keeps each element's address fixed while others come and go, which the thread's
    // pointer relies on. The entry is completed before reap can see it, as reap runs on this
    // thread or after it has been joined.
    auto& c = conns_.emplace_back();
    c.fd = fd;
    c.thread = std::thread([this, cp = &c] { serve(cp); });
  }
}

void RpcServer::serve(conn* c) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket sock(ioc);
  boost::system::error_code ec;
  sock.assign(boost::asio::ip::tcp::v6(), c->fd, ec);
  // Kept across requests: bytes read past the end of one request are the start of the next.
  boost::beast::flat_buffer buf;
  while (!ec && !stopping_) {
    http::request_parser<http::string_body> parser;
    parser.body_limit(kMaxBody);
    http::read(sock, buf, parser, ec);
    // The rest of the body is still unread, so the next request could not be located; the
    // connection ends after this answer.
    if (ec == http::error::body_limit) {
      http::response<http::string_body> res{http::status::payload_too_large, 11};
      res.set(http::field::content_type, "application/json");
      res.body() = fail(413, "request body is larger than " + std::to_string(kMaxBody) + " bytes").body.dump();
      res.prepare_payload();
      http::write(sock, res, ec);
      break;
    }
    if (ec) break;
    const auto& req = parser.get();
    const std::string target(req.target());
    // With no '?', q is npos and the path below is the whole target. A POST body adds to the same
    // arguments, and is parsed only if the query string was.
    const size_t q = target.find('?');
    const std::string path = target.substr(0, q);
    Args args;
    auto st = q == std::string::npos ? eth::Status{} : ParseForm(std::string_view(target).substr(q + 1), args);
    if (st && req.method() == http::verb::post) st = ParseForm(req.body(), args);
    RpcReply reply = st ? HandleRpc(node_, path, args) : fail(400, st.error().what());
    http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(req.keep_alive());
    res.body() = reply.body.dump() + "\n";
    // Sets the length header from the body, so it has to follow the body assignment.
    res.prepare_payload();
    http::write(sock, res, ec);
    if (!req.keep_alive()) break;
  }
  sock.close(ec);
  // Must stay the last use of c: once it is set, reap may join this thread and destroy the entry.
  c->done = true;
}

}  // namespace orvane::devnet
