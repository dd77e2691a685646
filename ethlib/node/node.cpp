/*
 * Runs the node through its life: it prepares directories, locks the instance directory, builds
 * and starts services, opens the RPC endpoints and takes it all down in reverse. mu_ guards the
 * running state and services and is held through Start's build-up and the whole of Stop, while
 * endpoints_mu_ guards the HTTP and WebSocket servers and the entry list. Where both are needed,
 * mu_ is taken first. An interrupt starts Stop on a separate thread, which the destructor joins
 * before members go away.
 */
#include "ethlib/node/node.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ethlib/log/logger.h"

namespace eth::node {
namespace fs = std::filesystem;

namespace {

// The chmod covers a directory that already existed as well as a new one, whose mode would
// otherwise depend on the umask. Only the last component is restricted; parents created on the way
// keep the default mode.
Status makeDir0700(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Err("cannot create " + dir + ": " + ec.message());
  if (::chmod(dir.c_str(), 0700) != 0) return Err("cannot restrict " + dir + ": " + std::strerror(errno));
  return {};
}

// An empty path stays empty because it means "not configured" to the callers. The work is lexical,
// so the path need not exist: with /w as the current directory, "a/../b" becomes "/w/b".
std::string absolute(const std::string& p) {
  if (p.empty()) return p;
  std::error_code ec;
  auto a = fs::absolute(p, ec);
  return ec ? p : a.lexically_normal().string();
}

}  // namespace

// A non-empty module list replaces the public flag rather than narrowing it: listing "secret"
// exposes a non-public entry, and public entries whose namespace is not listed are left out. Input
// order is kept.
std::vector<rpc::API> FilterAPIs(const std::vector<rpc::API>& apis, const std::vector<std::string>& modules) {
  std::vector<rpc::API> out;
  for (const auto& api : apis) {
    bool listed = std::find(modules.begin(), modules.end(), api.ns) != modules.end();
    if (modules.empty() ? api.is_public : listed) out.push_back(api);
  }
  return out;
}

Node::Node(Config config) : config_(std::move(config)) {
  // Zero in the configuration means no bound.
  endpoint_options.max_outbound_bytes = config_.max_outbound_bytes ? config_.max_outbound_bytes : SIZE_MAX;
}

Result<std::unique_ptr<Node>> Node::New(Config config) {
  if (auto st = config.Validate(); !st) return std::unexpected(st.error());
  config.data_dir = absolute(config.data_dir);
  config.key_store_dir = absolute(config.key_store_dir);
  // The node exists before the key store is made, so an early return below runs its destructor,
  // which removes a temporary key store.
  std::unique_ptr<Node> n(new Node(std::move(config)));
  auto& c = n->config_;
  if (!c.key_store_dir.empty()) {
    n->key_store_dir_ = c.key_store_dir;
  } else if (!c.data_dir.empty()) {
    n->key_store_dir_ = (fs::path(c.data_dir) / "keystore").string();
  } else {
    // mkdtemp replaces the trailing X characters in place, so tmpl holds the real directory name
    // afterwards.
    std::string tmpl = (fs::temp_directory_path() / "orvane-keystore-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return Err(std::string("cannot create temporary key store: ") + std::strerror(errno));
    n->key_store_dir_ = tmpl;
    n->ephemeral_key_store_ = true;
  }
  if (auto st = makeDir0700(n->key_store_dir_); !st) return std::unexpected(st.error());
  n->pool_ = std::make_shared<rpc::WorkerPool>();
  return n;
}

Node::~Node() {
  // No interrupt reaches this node once unsubscribed; a stop it began is awaited.
  if (interrupt_token_) UnsubscribeInterrupts(interrupt_token_);
  std::thread stopper;
  {
    // The thread is moved out under the lock and joined without it, so a slow stop does not hold
    // stopper_mu_.
    std::lock_guard lock(stopper_mu_);
    stopper = std::move(stopper_);
  }
  if (stopper.joinable()) stopper.join();
  // Skipped when the interrupt's stop, or the caller, has already stopped the node.
  if (Running()) (void)Stop();
  if (ephemeral_key_store_) {
    std::error_code ec;
    fs::remove_all(key_store_dir_, ec);
  }
}

Status Node::Register(ServiceConstructor constructor) {
  std::lock_guard lock(mu_);
  if (running_) return Err("node already running");
  constructors_.push_back(std::move(constructor));
  return {};
}

bool Node::Running() const {
  std::lock_guard lock(mu_);
  return running_;
}

Status Node::lockInstanceDir() {
  if (config_.data_dir.empty()) return {};
  if (auto st = makeDir0700(config_.data_dir); !st) return st;
  if (auto st = makeDir0700(config_.InstanceDir()); !st) return st;
  std::string lock_path = (fs::path(config_.InstanceDir()) / "LOCK").string();
  // Close-on-exec keeps a program started by this process from inheriting the descriptor and with
  // it the lock.
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Err("cannot open " + lock_path + ": " + std::strerror(errno));
  // The lock belongs to this open of the file, so a second node in the same process is refused
  // too. The kernel drops it when the process dies, so a leftover LOCK file blocks nobody.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // close may overwrite errno, so it is saved first.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Err("datadir already used by another process");
    return Err("cannot lock " + lock_path + ": " + std::strerror(err));
  }
  lock_fd_ = fd;
  return {};
}

// Does nothing without a held lock, so each failure path can call it even when no data directory
// is configured.
void Node::unlockInstanceDir() {
  if (lock_fd_ < 0) return;
  ::flock(lock_fd_, LOCK_UN);
  ::close(lock_fd_);
  lock_fd_ = -1;
}

Status Node::Start() {
  // Held while constructors and services' Start run. The mutex is not recursive, so they must not
  // call Register, Running or FindService on this node from the same thread.
  std::unique_lock lock(mu_);
  if (running_) return Err("node already running");
  if (auto st = lockInstanceDir(); !st) return st;
  auto key = LoadOrCreateNodeKey(config_);
  if (!key) {
    unlockInstanceDir();
    return std::unexpected(key.error());
  }
  node_id_ = *PublicKeyFromPrivate(*key);

  std::vector<std::shared_ptr<Service>> built;
  for (auto& ctor : constructors_) {
    ServiceContext ctx(config_, built, event_mux_, account_manager_);
    auto s = ctor(ctx);
    // Tells a failed constructor from one that succeeded with a null service. Nothing has been
    // started yet, so only the directory lock needs undoing.
    if (!s || !*s) {
      unlockInstanceDir();
      return Err(s ? "service constructor returned no service" : s.error().message);
    }
    built.push_back(*s);
  }
  for (size_t i = 0; i < built.size(); ++i) {
    if (auto st = built[i]->Start(); !st) {
      // Stops only services that did start, newest first: if the one at index 2 fails, 1 and then
      // 0 are stopped, and 2 itself is not.
      for (size_t j = i; j-- > 0;) (void)built[j]->Stop();
      unlockInstanceDir();
      return st;
    }
  }
  std::vector<rpc::API> apis = ownAPIs();
  for (auto& s : built) {
    for (auto& api : s->APIs()) apis.push_back(api);
  }
  // Moved into place before the endpoints open, so the failure path below stops the services from
  // services_.
  services_ = std::move(built);
  if (auto st = startRPC(apis); !st) {
    stopRPC();
    for (auto it = services_.rbegin(); it != services_.rend(); ++it) (void)(*it)->Stop();
    services_.clear();
    unlockInstanceDir();
    return st;
  }
  running_ = true;
  lock.unlock();

  if (install_interrupt_handler && !interrupt_) {
    interrupt_.emplace(
        // Stopping waits for the services, so it runs on a thread of its own, which the
        // destructor joins: the node may be dropped while that stop is still under way.
        [this] {
          std::lock_guard stopper(stopper_mu_);
          if (!stopper_.joinable()) stopper_ = std::thread([this] { (void)Stop(); });
        },
        on_panic ? on_panic : [] {
          std::fputs(ThreadStacks().c_str(), stderr);
          std::abort();
        });
    // interrupt_ is filled before this call because the listener dereferences it, possibly at once
    // on the watcher thread.
    auto token = SubscribeInterrupts([this] { interrupt_->OnInterrupt(); });
    // Tokens start at 1, so a failed subscription leaves 0 and the destructor has nothing to
    // unsubscribe. The node still counts as started.
    if (token) interrupt_token_ = *token;
  }
  return {};
}

Status Node::Stop() {
  std::unique_lock lock(mu_);
  if (!running_) return Err("node not started");
  // Endpoints close first, so clients no longer reach services that are being stopped.
  stopRPC();
  std::string failed;
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) {
    // A failing service does not keep the rest from stopping; the messages are joined with "; "
    // and returned once the node is down.
    if (auto st = (*it)->Stop(); !st) failed += (failed.empty() ? "" : "; ") + st.error().message;
  }
  services_.clear();
  {
    std::lock_guard endpoints(endpoints_mu_);
    apis_.clear();
  }
  unlockInstanceDir();
  // Set even when a service reported an error, so Wait returns and the node can be started again.
  running_ = false;
  stopped_cv_.notify_all();
  if (!failed.empty()) return Err("services failed to stop: " + failed);
  return {};
}

// Returns at once on a node that was never started.
void Node::Wait() {
  std::unique_lock lock(mu_);
  stopped_cv_.wait(lock, [this] { return !running_; });
}

// Each endpoint gets a server of its own, so the sets of entries can differ, while all of them
// share the one worker pool.
std::shared_ptr<rpc::Server> Node::newServer(const std::vector<rpc::API>& apis) {
  rpc::ServerOptions options;
  options.max_subscriptions_per_conn = config_.max_subscriptions_per_conn ? config_.max_subscriptions_per_conn : SIZE_MAX;
  auto server = std::make_shared<rpc::Server>(options, pool_);
  for (const auto& api : apis) (void)server->RegisterName(api.ns, api.service);
  // rpc_modules tells clients what this endpoint offers.
  auto modules = std::make_shared<rpc::Service>();
  // The server holds this service, so a strong pointer captured here would form a cycle and
  // neither would be freed.
  std::weak_ptr<rpc::Server> weak = server;
  modules->Method("modules", [weak](const rpc::json&) -> rpc::RpcResult<rpc::json> {
    auto s = weak.lock();
    if (!s) return rpc::RpcErr("server stopped");
    return rpc::json(s->Modules());
  });
  (void)server->RegisterName("rpc", modules);
  return server;
}

// On failure it leaves whatever is already open; Start then calls stopRPC to close it.
Status Node::startRPC(const std::vector<rpc::API>& apis) {
  inproc_all_ = newServer(apis);
  inproc_public_ = newServer(FilterAPIs(apis, {}));
  if (auto path = config_.IPCEndpoint(); !path.empty()) {
    ipc_ = std::make_unique<rpc::IpcServer>(newServer(apis), endpoint_options);
    if (auto st = ipc_->Start(path); !st) return st;
    log::Info("IPC endpoint opened", "url", path);
  }
  {
    // The admin API reads apis_ under the endpoints' lock alone, at any time.
    std::lock_guard endpoints(endpoints_mu_);
    // Must come before StartHTTP and StartWS, which filter apis_. The block ends first because
    // both take the same lock.
    apis_ = apis;
  }
  if (!config_.http_host.empty()) {
    if (auto st = StartHTTP(config_.http_host, config_.http_port, config_.http_cors, config_.http_modules); !st) {
      return st;
    }
  }
  if (!config_.ws_host.empty()) {
    if (auto st = StartWS(config_.ws_host, config_.ws_port, config_.ws_origins, config_.ws_modules); !st) {
      return st;
    }
  }
  return {};
}

// Copes with a partly opened set: "not running" errors are ignored and absent servers are skipped.
void Node::stopRPC() {
  (void)StopHTTP();
  (void)StopWS();
  if (ipc_) {
    ipc_->Stop();
    log::Info("IPC endpoint closed", "endpoint", config_.IPCEndpoint());
    ipc_.reset();
  }
  if (inproc_all_) inproc_all_->Stop();
  if (inproc_public_) inproc_public_->Stop();
  inproc_all_.reset();
  inproc_public_.reset();
}

Status Node::StartHTTP(const std::string& host, uint16_t port, std::vector<std::string> cors,
                       std::vector<std::string> modules) {
  std::lock_guard lock(endpoints_mu_);
  if (http_) return Err("HTTP RPC already running on " + http_->Endpoint());
  auto opts = endpoint_options;
  opts.origins = cors;
  auto server = std::make_unique<rpc::HttpServer>(newServer(FilterAPIs(apis_, modules)), opts);
  auto bound = server->Start(host, port);
  if (!bound) return std::unexpected(bound.error());
  log::Info("HTTP endpoint opened", "url", "http://" + *bound);
  // Stored only after the bind succeeded, so a failed start leaves http_ empty and can be retried.
  http_ = std::move(server);
  return {};
}

Status Node::StopHTTP() {
  std::unique_ptr<rpc::HttpServer> server;
  {
    std::lock_guard lock(endpoints_mu_);
    if (!http_) return Err("HTTP RPC not running");
    // Taken out under the lock but stopped outside it, so HTTPEndpoint and the other endpoint
    // calls need not wait while the server shuts down.
    server = std::move(http_);
  }
  std::string ep = server->Endpoint();
  server->Stop();
  log::Info("HTTP endpoint closed", "url", "http://" + ep);
  return {};
}

Status Node::StartWS(const std::string& host, uint16_t port, std::vector<std::string> origins,
                     std::vector<std::string> modules) {
  std::lock_guard lock(endpoints_mu_);
  if (ws_) return Err("WebSocket RPC already running on " + ws_->Endpoint());
  auto opts = endpoint_options;
  opts.origins = origins;
  auto server = std::make_unique<rpc::WsServer>(newServer(FilterAPIs(apis_, modules)), opts);
  auto bound = server->Start(host, port);
  if (!bound) return std::unexpected(bound.error());
  log::Info("WebSocket endpoint opened", "url", "ws://" + *bound);
  ws_ = std::move(server);
  return {};
}

Status Node::StopWS() {
  std::unique_ptr<rpc::WsServer> server;
  {
    std::lock_guard lock(endpoints_mu_);
    if (!ws_) return Err("WebSocket RPC not running");
    server = std::move(ws_);
  }
  std::string ep = server->Endpoint();
  server->Stop();
  log::Info("WebSocket endpoint closed", "url", "ws://" + ep);
  return {};
}

std::string Node::HTTPEndpoint() const {
  std::lock_guard lock(endpoints_mu_);
  return http_ ? http_->Endpoint() : "";
}

std::string Node::WSEndpoint() const {
  std::lock_guard lock(endpoints_mu_);
  return ws_ ? ws_->Endpoint() : "";
}

Result<std::shared_ptr<rpc::Client>> Node::Attach() {
  std::lock_guard lock(mu_);
  if (!running_ || !inproc_public_) return Err("node not started");
  return rpc::DialInProc(inproc_public_);
}

Result<std::shared_ptr<rpc::Client>> Node::AttachAll() {
  std::lock_guard lock(mu_);
  if (!running_ || !inproc_all_) return Err("node not started");
  return rpc::DialInProc(inproc_all_);
}

// Name "orvane" and version "0.3.0" built with gcc 12.2 on x86-64 give
// "orvane/v0.3.0/linux-amd64/gcc12.2". Clang defines __GNUC__ too, so it is excluded by name and
// adds no compiler part.
std::string Node::ClientVersion() const {
  std::string v = config_.name;
  if (!config_.version.empty()) v += "/v" + config_.version;
#if defined(__x86_64__)
  const char* arch = "amd64";
#elif defined(__aarch64__)
  const char* arch = "arm64";
#else
  const char* arch = "unknown";
#endif
  v += std::string("/linux-") + arch;
#if defined(__GNUC__) && !defined(__clang__)
  v += "/gcc" + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__);
#endif
  return v;
}

}  // namespace eth::node
