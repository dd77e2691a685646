/*
 * Acts as the single validator for an application reached over three connections: consensus,
 * mempool and query. The run thread connects, replays logged blocks the application lacks, then
 * turns waiting transactions into blocks, while callers' threads send check_tx requests in shared
 * batches. gateMu_ guards the mempool connection, blockOpen_ and deferred_; stateMu_ guards what
 * readers see of the log, fatal_ and lastError_; admitMu_ guards the admission queue and its
 * results. Where two are held, gateMu_ is taken first. A block is logged before it is delivered
 * and again with its answers, so an interrupted one can be replayed.
 */
#include "tools/devnet-consensus/node.h"

#include <fstream>
#include <random>
#include <sstream>

#include <google/protobuf/descriptor.h>

#include "ethlib/common/hex.h"
#include "ethlib/common/hex_json.h"
#include "ethlib/log/logger.h"
#include "vantor/types/messages.h"

namespace orvane::devnet {

namespace fs = std::filesystem;
using nlohmann::json;

// A failure while talking to the application: lost connections are retried, the rest (an
// application that answers out of protocol or diverges from the log) stop block production.
struct Node::failed {
  bool fatal;
  std::string message;
};

// What running a block yields. `results` has one entry per transaction in block order, because an
// answer of the wrong kind ends delivery.
struct Node::executed {
  eth::Bytes appHash;
  std::vector<TxResult> results;
};

// One broadcast waiting for its check; it lives on the stack of the thread that waits for it.
struct Node::admission {
  MempoolTx m;
  // Empty until the check is decided. Its being set, under admitMu_, is what lets the waiting
  // thread leave checkTx.
  std::optional<Answer<CheckAnswer>> result;
};

namespace {

// Answers come back in request order; a batch this size stays far below what the server
// queues for a connection while we are still writing.
constexpr size_t kBatch = 256;
// A block goes out in smaller batches: while the consensus connection waits for one batch's
// answers, orvane takes the mempool connection's checks, so admission keeps pace with execution.
constexpr size_t kDeliverBatch = 64;

uint64_t nowSeconds() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TxResult resultOf(int code, const std::string& data, const std::string& log) {
  return TxResult{static_cast<uint32_t>(code), eth::ToBytes(data), log};
}

std::string hexOf(eth::BytesView b) { return eth::HexPrefixed(b); }

types::Header headerOf(const Block& b) {
  types::Header h;
  h.set_chain_id(b.chainId);
  h.set_height(b.height);
  h.set_time(b.time);
  h.set_num_txs(b.txs.size());
  h.mutable_last_block_id()->set_hash(eth::ToString(b.lastBlockHash));
  // Calling the mutable accessor is enough to make the submessage present, though empty; without
  // the call it would be left off the wire.
  h.mutable_last_block_id()->mutable_parts();
  h.set_data_hash(eth::ToString(b.DataHash()));
  // The hash after the previous block: this block's own is known only once the application has
  // committed it.
  h.set_app_hash(eth::ToString(b.lastAppHash));
  return h;
}

// The response kind that answers each request kind: its field number plus one.
bool isAnswerTo(const types::Request& req, const types::Response& res) {
  return res.value_case() != types::Response::kException &&
         static_cast<int>(res.value_case()) == static_cast<int>(req.value_case()) + 1;
}

std::string requestName(const types::Request& req) {
  // A request with nothing set has kind 0, which is no field number, so the lookup gives null and
  // the general word is used.
  const auto* field = types::Request::descriptor()->FindFieldByNumber(static_cast<int>(req.value_case()));
  return field ? field->name() : "request";
}

std::string kindMismatch(const std::string& want, const types::Response& res) {
  if (res.value_case() == types::Response::kException) {
    return std::string("orvane answered ") + want + " with the exception: " + res.exception().error();
  }
  return std::string("orvane answered ") + want + " with another kind of response";
}

}  // namespace

// No thread runs and no connection is made yet, so nothing here takes a lock. The chain check
// comes before the validator file may be created, so a directory of another chain is refused
// first. The log must be open before the saved mempool is loaded, which asks it for transactions
// already in blocks.
eth::Result<std::unique_ptr<Node>> Node::Open(Config cfg) {
  std::error_code ec;
  fs::create_directories(cfg.home, ec);
  if (ec) return eth::Err("create " + cfg.home.string() + ": " + ec.message());
  auto log = BlockLog::Open(cfg.home);
  if (!log) return std::unexpected(log.error());
  if (log->Last() && log->Last()->chainId != cfg.chainId) {
    return eth::Err("the block log in " + cfg.home.string() + " belongs to chain " + log->Last()->chainId +
                    ", not " + cfg.chainId);
  }
  std::unique_ptr<Node> n(new Node(std::move(cfg), std::move(*log)));
  if (auto st = n->loadValidator(); !st) return std::unexpected(st.error());
  if (auto st = n->loadSavedMempool(); !st) return std::unexpected(st.error());
  return n;
}

// mempool_ reads cfg_ because the parameter has been moved from, so cfg_ must stay declared before
// it in the class. lastBlockAt_ starts at now, so the first empty block comes a full interval
// after opening.
Node::Node(Config cfg, BlockLog log)
    : cfg_(std::move(cfg)), log_(std::move(log)), lastBlockAt_(std::chrono::steady_clock::now()),
      mempool_(cfg_.mempoolSize) {}

Node::~Node() { Stop(); }

eth::Status Node::loadValidator() {
  const fs::path p = cfg_.home / "validator.json";
  if (fs::exists(p)) {
    std::ifstream in(p);
    // With exceptions turned off, broken JSON gives a discarded value. That is no object, so it
    // ends as a missing pub_key, as does an object without the entry, where [] inserts a null.
    json j = json::parse(in, nullptr, false);
    auto key = j.is_object() && j["pub_key"].is_string() ? eth::ParseHexData(j["pub_key"].get<std::string>())
                                                         : eth::Result<eth::Bytes>(eth::Err("missing pub_key"));
    if (!key) return eth::Err(p.string() + ": " + key.error().what());
    validatorKey_ = std::move(*key);
    validatorPower_ = j.value("power", uint64_t{10});
    return {};
  }
  // The key only names the validator to the application; nothing is signed with it.
  std::random_device rd;
  validatorKey_.resize(32);
  for (auto& b : validatorKey_) b = static_cast<uint8_t>(rd());
  // Kept on disk so that later starts present the same validator to the application.
  return WriteFileAtomic(p, json{{"pub_key", hexOf(validatorKey_)}, {"power", validatorPower_}}.dump(2) + "\n");
}

eth::Status Node::loadSavedMempool() {
  const fs::path p = cfg_.home / "mempool.json";
  if (!fs::exists(p)) return {};
  std::ifstream in(p);
  json j = json::parse(in, nullptr, false);
  // A file that is not a list fails the start, while single entries that are no hex or empty are
  // skipped below.
  if (!j.is_array()) return eth::Err(p.string() + ": not a list of transactions");
  size_t n = 0;
  for (const auto& t : j) {
    auto tx = t.is_string() ? eth::ParseHexData(t.get<std::string>()) : eth::Result<eth::Bytes>(eth::Err("not hex"));
    if (!tx || tx->empty()) continue;
    MempoolTx m = MakeMempoolTx(std::move(*tx));
    // The file is written at Stop and stays there, so after a crash it can list transactions that
    // have since gone into a block. Adding those again would put them into a second one.
    if (log_.FindTx(m.hash)) continue;
    n += mempool_.Add(std::move(m)).has_value();
  }
  // They are checked again with the application at the handshake, before any block.
  if (n > 0) eth::log::Info("Loaded saved mempool", "txs", n);
  return {};
}

// The array keeps the pool's order and loading adds in that order, so a sender's transactions stay
// in sequence across a restart.
eth::Status Node::saveMempool() const {
  json j = json::array();
  for (const auto& m : mempool_.Snapshot()) j.push_back(hexOf(m.tx));
  return WriteFileAtomic(cfg_.home / "mempool.json", j.dump());
}

void Node::Start() {
  // Assigning over a joinable std::thread ends the process, so a second call does nothing.
  if (thread_.joinable()) return;
  thread_ = std::thread([this] { run(); });
}

void Node::Stop() {
  // The first caller does the work. Later calls, the destructor's among them, return at once.
  if (stopping_.exchange(true)) return;
  cv_.notify_all();
  // Joined before gateMu_ is taken: the run thread takes that mutex itself, so holding it here
  // could leave both waiting for each other.
  if (thread_.joinable()) thread_.join();
  std::lock_guard gate(gateMu_);
  // No recheck will follow, so the threads whose checks were put off are released here.
  answerDeferred(Failure{503, "the consensus node is stopping"});
  if (auto st = saveMempool(); !st) eth::log::Error("Could not save the mempool", "err", st.error().what());
  consensus_.reset();
  mempoolConn_.reset();
  query_.reset();
  connected_ = false;
}

std::optional<std::string> Node::Fatal() const {
  std::lock_guard lock(stateMu_);
  return fatal_;
}

uint64_t Node::Height() const {
  std::lock_guard lock(stateMu_);
  return committedHeight();
}

// Takes stateMu_, so the caller must not hold it. The notification wakes the run loop and the
// threads in BroadcastCommit, whose wait conditions look at fatal_.
void Node::setFatal(const std::string& why) {
  eth::log::Error("Block production stopped", "err", why);
  {
    std::lock_guard lock(stateMu_);
    fatal_ = why;
  }
  cv_.notify_all();
}

// Runs on the run thread with gateMu_ held. Dropping the connections also drops answers still
// under way, so the next handshake cannot mistake them for its own. An open block is given up; it
// stays in the log and is replayed.
void Node::disconnect(const std::string& why) {
  consensus_.reset();
  mempoolConn_.reset();
  query_.reset();
  blockOpen_ = false;
  answerDeferred(Failure{503, "orvane went away: " + why});
  lose(why);
}

// Marks the link as gone but leaves the connection objects alone. An admission thread may call
// this while the run thread is inside deliver on consensus_ without the gate, and destroying that
// connection would pull it from under the call. The run thread replaces all three at its next
// handshake.
void Node::lose(const std::string& why) {
  // The exchange tells whether this call ended the connection, so repeated failures give one
  // warning.
  const bool was = connected_.exchange(false);
  {
    std::lock_guard lock(stateMu_);
    lastError_ = why;
  }
  if (was) eth::log::Warn("Lost the application, reconnecting", "addr", cfg_.appAddress, "err", why);
}

void Node::run() {
  std::string reported;
  while (!stopping_ && !Fatal()) {
    if (!connected_) {
      if (auto st = connectAndHandshake(); !st) {
        if (Fatal()) break;
        {
          std::lock_guard lock(stateMu_);
          lastError_ = st.error().what();
        }
        // The same error on each retry is logged once; a success clears `reported`, so a later
        // outage is logged again.
        if (st.error().what() != reported) {
          eth::log::Warn("Waiting for the application", "addr", cfg_.appAddress, "err", st.error().what());
          reported = st.error().what();
        }
        std::unique_lock lock(stateMu_);
        cv_.wait_for(lock, cfg_.reconnectDelay, [this] { return stopping_.load(); });
        continue;
      }
      reported.clear();
    }
    if (waitForWork()) produceBlock();
  }
}

// Returns true when a block is due and false when the run loop has to look at its state again. A
// block needs a clock second later than the last block's time, and either a waiting transaction or
// an empty block that is due. An interval of 0 turns empty blocks off.
bool Node::waitForWork() {
  std::unique_lock lock(stateMu_);
  for (;;) {
    if (stopping_ || !connected_ || fatal_) return false;
    const uint64_t last = log_.Last() ? log_.Last()->time : 0;
    const auto now = std::chrono::system_clock::now();
    const bool newSecond = nowSeconds() > last;
    const bool emptyDue = cfg_.emptyBlockInterval.count() > 0 &&
                          std::chrono::steady_clock::now() - lastBlockAt_ >= cfg_.emptyBlockInterval;
    if (newSecond && (mempool_.Size() > 0 || emptyDue)) return true;
    // Sleep to the next whole second (when a block may be made) or until woken by a new tx.
    const auto sinceSecond = now.time_since_epoch() % std::chrono::seconds(1);
    // Casting to milliseconds rounds down, and the extra one puts the wake-up past the boundary:
    // at 0.3005 s the rest is 699.5 ms, cut to 699, so the wait is 700 ms and ends at 1.0005 s.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(1) - sinceSecond) +
                std::chrono::milliseconds(1);
    // Wakes early for an empty block: with an interval of 10 s and 9.8 s gone, the wait is at most
    // 200 ms.
    if (newSecond && mempool_.Size() == 0 && cfg_.emptyBlockInterval.count() > 0) {
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                cfg_.emptyBlockInterval - (std::chrono::steady_clock::now() - lastBlockAt_)));
    }
    // With empty blocks off there is no deadline, and a new transaction wakes the wait through
    // cv_. The second bounds how long a lost connection goes unnoticed, since lose does not
    // notify.
    if (newSecond && mempool_.Size() == 0 && cfg_.emptyBlockInterval.count() == 0) wait = std::chrono::seconds(1);
    cv_.wait_for(lock, wait);
  }
}

// Brings the application to the height of the log: dial, ask its height and hash, set up the chain
// or compare hashes, replay the missing blocks, then check the pool again. gateMu_ is held
// throughout, so no new check reaches an application that is still behind.
eth::Status Node::connectAndHandshake() {
  std::lock_guard gate(gateMu_);
  answerDeferred(Failure{503, "orvane went away before the check was done"});
  // All three or none: when one dial fails, those already made are dropped as well.
  for (auto* conn : {&consensus_, &mempoolConn_, &query_}) {
    auto c = client::DialSocket(cfg_.appAddress, cfg_.appTimeout);
    if (!c) {
      consensus_.reset(), mempoolConn_.reset(), query_.reset();
      return eth::Err("cannot reach orvane at " + cfg_.appAddress + ": " + c.error().what());
    }
    *conn = std::move(*c);
  }
  auto info = query_->Call(types::ToRequestInfo());
  if (!info || info->value_case() != types::Response::kInfo) {
    const std::string why = info ? kindMismatch("info", *info) : info.error().what();
    disconnect(why);
    return eth::Err("info: " + why);
  }
  const uint64_t appHeight = info->info().last_block_height();
  const eth::Bytes appHash = eth::ToBytes(info->info().last_block_app_hash());
  uint64_t height;
  {
    std::lock_guard lock(stateMu_);
    height = log_.Height();
  }
  eth::log::Info("Handshake", "appHeight", appHeight, "logHeight", height, "appHash", hexOf(appHash));
  // Replay only moves the application forward, so one that is ahead of the log cannot be brought
  // into line.
  if (appHeight > height) {
    const std::string why = "orvane at " + cfg_.appAddress + " is at height " + std::to_string(appHeight) +
                            " but the block log in " + (cfg_.home / "blocks").string() + " ends at height " +
                            std::to_string(height) + ": they belong to different chains (start both afresh)";
    setFatal(why);
    disconnect(why);
    return eth::Err(why);
  }
  // A fresh application gets the validator first. The log may already hold blocks, and these are
  // then replayed from height 1.
  if (appHeight == 0) {
    types::Validators validators;
    auto* v = validators.Add();
    v->set_pubkey(eth::ToString(validatorKey_));
    v->set_power(validatorPower_);
    auto res = consensus_->Call(types::ToRequestInitChain(validators));
    if (!res || res->value_case() != types::Response::kInitChain) {
      const std::string why = res ? kindMismatch("init_chain", *res) : res.error().what();
      disconnect(why);
      return eth::Err("init_chain: " + why);
    }
  } else {
    auto b = log_.Load(appHeight);
    if (!b) {
      setFatal(b.error().what());
      return eth::Err(b.error().what());
    }
    if (b->appHash && *b->appHash != appHash) {
      const std::string why = "application hash mismatch at height " + std::to_string(appHeight) +
                              ": the block log has " + hexOf(*b->appHash) + ", orvane reports " + hexOf(appHash);
      setFatal(why);
      disconnect(why);
      return eth::Err(why);
    }
    if (!b->appHash) {
      // orvane committed it but we stopped before recording the answer.
      std::lock_guard lock(stateMu_);
      // The info answer gives a height and a hash but no transaction results, so the results are
      // recorded as empty. BroadcastCommit allows for that when it looks up a result by index.
      if (auto st = log_.Commit(appHeight, appHash, {}); !st) return st;
    }
  }
  // With the application at 5 and the log at 8, this runs 6, 7 and 8; at equal heights it does not
  // run.
  for (uint64_t h = appHeight + 1; h <= height; ++h) {
    auto done = replay(h);
    if (!done) {
      if (done.error().fatal) setFatal(done.error().message);
      disconnect(done.error().message);
      return eth::Err(done.error().message);
    }
  }
  if (height > appHeight) eth::log::Info("Replayed blocks", "from", appHeight + 1, "to", height);
  // Set only after the replay, so no block is built on an older state, and before recheck, which
  // may disconnect and clear it again. In that case this still returns success, and the run loop
  // dials anew because waitForWork returns false.
  connected_ = true;
  {
    std::lock_guard lock(stateMu_);
    lastError_.clear();
  }
  eth::log::Info("Connected to the application", "addr", cfg_.appAddress, "height", height);
  recheck();
  return {};
}

// Runs a logged block again, with gateMu_ held by the handshake. A hash already in the log must
// come out the same; a block that was logged but never answered takes the new hash and results as
// its record.
std::expected<Node::executed, Node::failed> Node::replay(uint64_t height) {
  auto b = log_.Load(height);
  if (!b) return std::unexpected(failed{true, b.error().what()});
  auto done = execute(*b);
  if (!done) return done;
  if (b->appHash && *b->appHash != done->appHash) {
    return std::unexpected(failed{true, "application hash mismatch replaying height " + std::to_string(height) +
                                            ": the block log has " + hexOf(*b->appHash) + ", orvane answered " +
                                            hexOf(done->appHash)});
  }
  std::lock_guard lock(stateMu_);
  if (auto st = log_.Commit(height, done->appHash, done->results); !st) {
    return std::unexpected(failed{true, st.error().what()});
  }
  return done;
}

// Sends begin, the transactions and end in order, and needs no gate because consensus_ is used by
// the run thread alone. A failed call is not fatal and leads to a reconnect; an answer of the
// wrong kind is fatal.
std::expected<std::vector<TxResult>, Node::failed> Node::deliver(const Block& block) {
  std::vector<types::Request> reqs;
  reqs.reserve(block.txs.size() + 2);
  const types::Header header = headerOf(block);
  reqs.push_back(types::ToRequestBeginBlock(block.Hash(), &header));
  for (const auto& tx : block.txs) reqs.push_back(types::ToRequestDeliverTx(tx));
  reqs.push_back(types::ToRequestEndBlock(block.height));
  std::vector<TxResult> results;
  results.reserve(block.txs.size());
  // A block of 100 transactions makes 102 requests, sent as 64 and 38.
  for (size_t i = 0; i < reqs.size(); i += kDeliverBatch) {
    std::vector<types::Request> batch(reqs.begin() + i, reqs.begin() + std::min(reqs.size(), i + kDeliverBatch));
    auto res = consensus_->CallAll(batch);
    if (!res) return std::unexpected(failed{false, res.error().what()});
    for (size_t k = 0; k < res->size(); ++k) {
      const auto& r = (*res)[k];
      if (!isAnswerTo(batch[k], r)) return std::unexpected(failed{true, kindMismatch(requestName(batch[k]), r)});
      // A nonzero code is a result like others, not a failure of the block. Only deliver_tx
      // answers are collected, so entry i belongs to transaction i.
      if (r.has_deliver_tx()) results.push_back(resultOf(r.deliver_tx().code(), r.deliver_tx().data(), r.deliver_tx().log()));
    }
  }
  return results;
}

std::expected<eth::Bytes, Node::failed> Node::commitBlock(const Block& block) {
  const types::Request req = types::ToRequestCommit();
  auto res = consensus_->Call(req);
  if (!res) return std::unexpected(failed{false, res.error().what()});
  if (!isAnswerTo(req, *res)) return std::unexpected(failed{true, kindMismatch("commit", *res)});
  // Without a commit the application has no state to build the next block on, so a refusal is
  // fatal.
  if (res->commit().code() != 0) {
    return std::unexpected(failed{true, "orvane could not commit block " + std::to_string(block.height) + ": " +
                                            res->commit().log()});
  }
  return eth::ToBytes(res->commit().data());
}

// Used for replay, where the gate is already held. produceBlock calls the two halves itself, since
// it takes the gate only between them.
std::expected<Node::executed, Node::failed> Node::execute(const Block& block) {
  auto results = deliver(block);
  if (!results) return std::unexpected(results.error());
  auto appHash = commitBlock(block);
  if (!appHash) return std::unexpected(appHash.error());
  return executed{std::move(*appHash), std::move(*results)};
}

void Node::produceBlock() {
  if (!connected_ || stopping_) return;
  const auto started = std::chrono::steady_clock::now();
  // These are copies; the pool keeps the transactions until the block is in the log.
  const auto txs = mempool_.Reap(cfg_.blockGasLimit, cfg_.maxBlockTxs);
  Block b;
  {
    std::lock_guard lock(stateMu_);
    const Block* last = log_.Last();
    b.chainId = cfg_.chainId;
    b.height = log_.Height() + 1;
    // Keeps block times strictly rising even if the clock is set back after waitForWork looked:
    // with the last block at 1000 and the clock at 998, this gives 1001.
    b.time = std::max(nowSeconds(), last ? last->time + 1 : 0);
    if (last) {
      b.lastBlockHash = last->Hash();
      b.lastAppHash = last->appHash.value_or(eth::Bytes{});
    }
  }
  for (const auto& m : txs) b.txs.push_back(m.tx);
  // Written before orvane sees it, so a crash of either side replays it at the handshake. Only
  // this thread writes the log; the file writes hold no lock, so admission goes on meanwhile.
  if (!record(b, false)) return;
  // Removed only once the log holds them, so a failed write loses nothing. From here on a repeat
  // is refused by the log lookup in checkTx, not by the pool.
  mempool_.Remove(txs);
  {
    std::lock_guard gate(gateMu_);
    if (!connected_) return;  // the block stays in the log; the next handshake replays it
    // Changed under the gate, so admitBatch sees one value for a whole batch and knows whether a
    // refusal must be put off.
    blockOpen_ = true;
  }
  // Admission goes on while the block runs: orvane takes the two connections' requests in turn.
  auto results = deliver(b);
  std::expected<eth::Bytes, failed> appHash;
  {
    // The gate is held from the end of delivery through the commit, so no check is under way while
    // the application changes its state.
    std::lock_guard gate(gateMu_);
    blockOpen_ = false;
    if (results) {
      appHash = commitBlock(b);
    } else {
      appHash = std::unexpected(results.error());
    }
    // The block is in the log without a hash, so the next handshake replays it whether or not the
    // application got as far as committing.
    if (!appHash) {
      if (appHash.error().fatal) setFatal(appHash.error().message);
      disconnect(appHash.error().message);
      return;
    }
  }
  const auto executedAt = std::chrono::steady_clock::now();
  b.appHash = std::move(*appHash);
  b.results = std::move(*results);
  (void)record(b, true);
  // Wakes BroadcastCommit, whose transaction now counts as committed.
  cv_.notify_all();
  const auto committedAt = std::chrono::steady_clock::now();
  {
    std::lock_guard gate(gateMu_);
    // The connection may have been lost while the log was written. The next handshake then does
    // the recheck and answers the checks that were put off.
    if (connected_ && mempoolConn_) recheck();
  }
  // The times show where a block's second goes: executing it (admission goes on meanwhile),
  // writing the answers to the log, then checking again what still waits (admission pauses).
  eth::log::Info("Committed block", "height", b.height, "txs", b.txs.size(), "appHash", hexOf(*b.appHash),
                 "executed", executedAt - started, "logged", committedAt - executedAt, "recheck",
                 std::chrono::steady_clock::now() - committedAt, "waiting", mempool_.Size());
}

// Write runs unlocked, and Appended or Committed follows under stateMu_, so readers learn of the
// block only after its write succeeded. A failure at either step is fatal.
bool Node::record(const Block& b, bool committed) {
  auto st = log_.Write(b);
  std::lock_guard lock(stateMu_);
  if (st) st = committed ? log_.Committed(b) : log_.Appended(b);
  if (committed) lastBlockAt_ = std::chrono::steady_clock::now();
  if (st) return true;
  // setFatal takes stateMu_ itself, so with that lock held its steps are done in place.
  fatal_ = "cannot write the block log: " + st.error().what();
  eth::log::Error("Block production stopped", "err", *fatal_);
  cv_.notify_all();
  return false;
}

// Asks again about the waiting transactions after the state has changed, then settles the checks
// put off during the block. The caller holds gateMu_, so no admission can slip in between the two.
void Node::recheck() {
  const auto waiting = mempool_.Snapshot();
  std::vector<MempoolTx> refused;
  for (size_t i = 0; i < waiting.size(); i += kBatch) {
    std::vector<types::Request> batch;
    for (size_t k = i; k < std::min(waiting.size(), i + kBatch); ++k) batch.push_back(types::ToRequestCheckTx(waiting[k].tx));
    auto res = mempoolConn_->CallAll(batch);
    // The pool is left as it was; the next handshake checks it from the start.
    if (!res) {
      disconnect(res.error().what());
      return;
    }
    for (size_t k = 0; k < res->size(); ++k) {
      const auto& r = (*res)[k];
      if (!r.has_check_tx() || r.check_tx().code() != 0) refused.push_back(waiting[i + k]);
    }
  }
  if (!refused.empty()) {
    mempool_.Remove(refused);
    eth::log::Info("Recheck dropped transactions", "txs", refused.size());
  }
  // Checks refused inside the last block, judged now against the committed state; they go behind
  // what already waits, in the order they came.
  const std::vector<admission*> late = std::move(deferred_);
  // A moved-from vector has unspecified content, so it is emptied before new entries may be added.
  deferred_.clear();
  for (size_t i = 0; i < late.size(); i += kBatch) {
    std::vector<types::Request> batch;
    for (size_t k = i; k < std::min(late.size(), i + kBatch); ++k) batch.push_back(types::ToRequestCheckTx(late[k]->m.tx));
    auto res = mempoolConn_->CallAll(batch);
    if (!res) {
      // Only checks not yet answered go back, for disconnect to answer. With 300 of them and the
      // second batch failing, the first 256 are done and their threads may have left, so just the
      // last 44 may be touched.
      deferred_.assign(late.begin() + i, late.end());
      disconnect(res.error().what());
      return;
    }
    for (size_t k = 0; k < res->size(); ++k) {
      admission* a = late[i + k];
      const auto& r = (*res)[k];
      if (!r.has_check_tx()) {
        answer(a, std::unexpected(Failure{500, kindMismatch("check_tx", r)}));
        continue;
      }
      // A refusal is final this time. An addition needs no notification, because this is the run
      // thread, which looks at the pool itself afterwards.
      admitted(a, r.check_tx());
    }
  }
}

// Turns a check answer into the caller's result and returns true only if the pool grew. A refusal
// by the application is a normal answer with its code, not a Failure.
bool Node::admitted(admission* a, const types::ResponseCheckTx& check) {
  CheckAnswer out{resultOf(check.code(), check.data(), check.log()), a->m.hash};
  if (out.check.code != 0) {
    answer(a, std::move(out));
    return false;
  }
  // Copied before the move, as the failure branch still needs it.
  const eth::Hash hash = a->m.hash;
  // Add fails for a duplicate or a full pool, and Has tells them apart: 400 for the first, 503 for
  // the second.
  if (auto st = mempool_.Add(std::move(a->m)); !st) {
    // The same transaction may come twice at once; the one that lost the race was no fault.
    answer(a, std::unexpected(Failure{mempool_.Has(hash) ? 400 : 503, st.error().what()}));
    return false;
  }
  answer(a, std::move(out));
  return true;
}

// The admission lives on the waiting thread's stack and may be gone once the lock is released, so
// neither this function nor its callers may touch `a` afterwards. All waiters share one condition
// variable, hence notify_all.
void Node::answer(admission* a, Answer<CheckAnswer> result) {
  {
    std::lock_guard lock(admitMu_);
    a->result = std::move(result);
  }
  admitCv_.notify_all();
}

// Needs gateMu_ held, which guards the list.
void Node::answerDeferred(const Failure& why) {
  for (admission* a : deferred_) answer(a, std::unexpected(why));
  deferred_.clear();
}

bool Node::committed(uint64_t height) const { return height <= committedHeight(); }

// The caller holds stateMu_. The newest logged block does not count until its hash is known: a log
// ending at 7 gives 6 while block 7 runs and 7 after its commit. An empty log gives 0.
uint64_t Node::committedHeight() const {
  const uint64_t h = log_.Height();
  return h > 0 && !log_.Last()->appHash ? h - 1 : h;
}

// Refuses what can be judged locally, then queues the check and waits for its answer. The two
// duplicate tests only save a round trip: equal transactions arriving together can pass both, and
// Add decides between them.
Answer<CheckAnswer> Node::checkTx(MempoolTx m) {
  if (m.tx.empty()) return std::unexpected(Failure{400, "tx is empty"});
  if (m.tx.size() > cfg_.maxTxBytes) {
    return std::unexpected(Failure{400, "tx is too large: " + std::to_string(m.tx.size()) + " bytes, the limit is " +
                                            std::to_string(cfg_.maxTxBytes)});
  }
  // Reap stops at the first transaction that does not fit, so one above the limit would hold up
  // those behind it for good.
  if (m.gas > cfg_.blockGasLimit) {
    return std::unexpected(Failure{400, "tx gas limit " + std::to_string(m.gas) + " exceeds the block gas limit " +
                                            std::to_string(cfg_.blockGasLimit)});
  }
  if (mempool_.Has(m.hash)) return std::unexpected(Failure{400, "tx already exists in the mempool"});
  {
    std::lock_guard lock(stateMu_);
    if (auto at = log_.FindTx(m.hash)) {
      return std::unexpected(Failure{400, "tx already committed in block " + std::to_string(at->height)});
    }
  }
  admission a{std::move(m), std::nullopt};
  std::unique_lock lock(admitMu_);
  admitQueue_.push_back(&a);
  // One thread at a time sends for all. If A is sending when B and C arrive, they queue and wait,
  // and A's next round carries both in one batch. A thread whose own check was put off finds the
  // queue empty and waits as well.
  while (!a.result) {
    if (admitting_ || admitQueue_.empty()) {
      admitCv_.wait(lock);
      continue;
    }
    // No batch under way: this thread sends everything that waits (its own check among it, unless
    // that waits for the end of a block) and goes on while more arrives meanwhile.
    admitting_ = true;
    while (!admitQueue_.empty()) {
      const size_t n = std::min(admitQueue_.size(), kBatch);
      std::vector<admission*> batch(admitQueue_.begin(), admitQueue_.begin() + static_cast<std::ptrdiff_t>(n));
      admitQueue_.erase(admitQueue_.begin(), admitQueue_.begin() + static_cast<std::ptrdiff_t>(n));
      // Released for the round trip so others can queue, and because answer takes admitMu_ itself.
      lock.unlock();
      admitBatch(batch);
      lock.lock();
    }
    admitting_ = false;
    admitCv_.notify_all();
  }
  return std::move(*a.result);
}

// Checks one batch with the gate held, so it runs wholly before or wholly after a commit or
// recheck. Each admission is either answered here or moved to deferred_; one left in neither place
// would keep its thread waiting.
void Node::admitBatch(const std::vector<admission*>& batch) {
  bool added = false;
  {
    std::lock_guard gate(gateMu_);
    if (!connected_ || !mempoolConn_) {
      std::string why;
      {
        std::lock_guard lock(stateMu_);
        why = lastError_;
      }
      for (admission* a : batch) {
        answer(a, std::unexpected(Failure{503, "orvane is not connected (" + cfg_.appAddress + ")" +
                                                   (why.empty() ? "" : ": " + why)}));
      }
      return;
    }
    std::vector<types::Request> reqs;
    reqs.reserve(batch.size());
    for (const admission* a : batch) reqs.push_back(types::ToRequestCheckTx(a->m.tx));
    auto res = mempoolConn_->CallAll(reqs);
    if (!res) {
      // lose and not disconnect, because the run thread may be using the consensus connection at
      // this moment.
      lose(res.error().what());
      for (admission* a : batch) {
        answer(a, std::unexpected(Failure{503, "orvane went away during check_tx: " + res.error().what()}));
      }
      return;
    }
    for (size_t k = 0; k < batch.size(); ++k) {
      admission* a = batch[k];
      const auto& r = (*res)[k];
      if (!r.has_check_tx()) {
        answer(a, std::unexpected(Failure{500, kindMismatch("check_tx", r)}));
        continue;
      }
      // A refusal while a block is open is not passed on yet. The result stays empty, so the
      // caller keeps waiting until recheck asks again after the commit, or a disconnect or stop
      // answers it.
      if (r.check_tx().code() != 0 && blockOpen_) {
        deferred_.push_back(a);
        continue;
      }
      // The compound form calls admitted for each entry; a short-circuiting || would skip the rest
      // after the first success.
      added |= admitted(a, r.check_tx());
    }
  }
  if (added) cv_.notify_all();
}

Answer<CheckAnswer> Node::BroadcastSync(eth::Bytes tx) { return checkTx(MakeMempoolTx(std::move(tx))); }

// Checks the transaction, then waits until its block is committed. A refused check returns at once
// with height 0 and no delivery result.
Answer<CommitAnswer> Node::BroadcastCommit(eth::Bytes tx) {
  auto checked = BroadcastSync(std::move(tx));
  if (!checked) return std::unexpected(checked.error());
  CommitAnswer out{checked->check, std::nullopt, checked->hash, 0};
  if (out.check.code != 0) return out;
  std::unique_lock lock(stateMu_);
  // The condition is tested before the first sleep, so a block committed between the check and
  // this point is not missed.
  const bool seen = cv_.wait_for(lock, cfg_.commitTimeout, [&] {
    if (stopping_ || fatal_) return true;
    auto at = log_.FindTx(out.hash);
    return at && committed(at->height);
  });
  // The wait also ends on a stop or fatal error, so the transaction is looked up again: if it was
  // committed before that, it still gets its answer.
  auto at = log_.FindTx(out.hash);
  if (!seen || !at || !committed(at->height)) {
    return std::unexpected(Failure{503, "timed out waiting for tx " + out.hash.HexPrefixed() + " to be committed"});
  }
  auto b = log_.Load(at->height);
  if (!b) return std::unexpected(Failure{500, b.error().what()});
  out.height = at->height;
  // The recorded results are empty when only the block's hash was recovered at a handshake;
  // `deliver` is then left unset.
  if (at->index < b->results.size()) out.deliver = b->results[at->index];
  return out;
}

Answer<TxAnswer> Node::FindTx(const eth::Hash& hash) const {
  std::lock_guard lock(stateMu_);
  // A block being executed is not answered for until orvane committed it.
  auto at = log_.FindTx(hash);
  if (!at || !committed(at->height)) return std::unexpected(Failure{404, "tx " + hash.HexPrefixed() + " not found"});
  auto b = log_.Load(at->height);
  if (!b) return std::unexpected(Failure{500, b.error().what()});
  return TxAnswer{std::move(*b), at->index};
}

Answer<Block> Node::BlockAt(uint64_t height) const {
  std::lock_guard lock(stateMu_);
  const uint64_t top = committedHeight();
  // Height 0 asks for the newest committed block, so a 0 that remains means there is none.
  if (height == 0) height = top;
  if (height == 0) return std::unexpected(Failure{404, "no blocks yet"});
  if (height > top) {
    return std::unexpected(Failure{404, "height " + std::to_string(height) +
                                            " must be less than or equal to the current height " + std::to_string(top)});
  }
  auto b = log_.Load(height);
  if (!b) return std::unexpected(Failure{500, b.error().what()});
  return *b;
}

json Node::Status() const {
  std::lock_guard lock(stateMu_);
  const uint64_t top = committedHeight();
  std::optional<Block> newest;
  if (top > 0) {
    // Loaded by height because the log's last block may still be executing. If the load fails, the
    // height is still reported, with empty hashes and time 0.
    if (auto b = log_.Load(top)) newest = std::move(*b);
  }
  const Block* last = newest ? &*newest : nullptr;
  json sync = {{"latest_block_height", top},
               {"latest_block_hash", last ? hexOf(last->Hash()) : "0x"},
               {"latest_app_hash", last && last->appHash ? hexOf(*last->appHash) : "0x"},
               {"latest_block_time", last ? last->time : 0},
               {"catching_up", false}};
  json app = {{"address", cfg_.appAddress}, {"connected", connected_.load()}};
  // Present from a failed connection or handshake until the next handshake succeeds and clears it.
  if (!lastError_.empty()) app["error"] = lastError_;
  if (fatal_) app["fatal"] = *fatal_;
  return {{"node_info", {{"network", cfg_.chainId}, {"moniker", "devnet-consensus"}}},
          {"sync_info", sync},
          {"validator_info", {{"pub_key", hexOf(validatorKey_)}, {"voting_power", validatorPower_}}},
          {"application", app},
          {"mempool", {{"size", mempool_.Size()}}},
          {"block_gas_limit", cfg_.blockGasLimit}};
}

}  // namespace orvane::devnet
