#pragma once
// A single-validator consensus node for development chains. It plays the Ambrel node's part
// towards orvane: three Vantor connections (consensus, mempool, query), the info handshake with
// replay of the blocks the application lacks, init_chain on a fresh chain, a mempool fed
// through check_tx and re-checked after every commit, and a block as soon as transactions wait
// (at most one per second, since block times are whole seconds that must increase), filled up
// to the block gas limit, with an empty block at a set interval.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/devnet-consensus/block_log.h"
#include "tools/devnet-consensus/mempool.h"
#include "vantor/client/client.h"

namespace orvane::devnet {

struct Config {
  std::filesystem::path home;
  std::string appAddress = "tcp://127.0.0.1:46658";
  std::string chainId = "orvane-devnet";
  uint64_t blockGasLimit = 100'000'000;
  std::chrono::milliseconds emptyBlockInterval{10'000};  // 0: only blocks with transactions
  size_t maxTxBytes = 128 * 1024;
  size_t maxBlockTxs = 10'000;
  size_t mempoolSize = 50'000;
  std::chrono::seconds appTimeout{60};
  std::chrono::milliseconds reconnectDelay{1'000};
  std::chrono::milliseconds commitTimeout{30'000};
};

// Failure: what an RPC answer reports, with the HTTP status that fits it.
struct Failure {
  int status;  // 400 bad input, 404 not found, 503 application unavailable, 500 otherwise
  std::string message;
};
template <typename T>
using Answer = std::expected<T, Failure>;

struct CheckAnswer {
  TxResult check;
  eth::Hash hash;
};

struct CommitAnswer {
  TxResult check;
  std::optional<TxResult> deliver;  // absent when check_tx refused the transaction
  eth::Hash hash;
  uint64_t height = 0;
};

struct TxAnswer {
  Block block;
  uint32_t index = 0;
};

class Node {
 public:
  static eth::Result<std::unique_ptr<Node>> Open(Config cfg);
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Start runs the consensus thread: connect, handshake, produce blocks, reconnect.
  void Start();
  // Stop lets the block in hand finish, saves the waiting transactions for the next start and
  // closes the connections.
  void Stop();
  // Fatal is the error that stopped block production for good (a diverging application).
  std::optional<std::string> Fatal() const;
  bool Connected() const { return connected_; }

  Answer<CheckAnswer> BroadcastSync(eth::Bytes tx);
  Answer<CommitAnswer> BroadcastCommit(eth::Bytes tx);
  Answer<TxAnswer> FindTx(const eth::Hash& hash) const;
  // BlockAt: height 0 is the newest committed block.
  Answer<Block> BlockAt(uint64_t height) const;
  nlohmann::json Status() const;
  uint64_t Height() const;
  const Config& Settings() const { return cfg_; }

 private:
  explicit Node(Config cfg, BlockLog log);
  struct failed;
  struct executed;

  void run();
  eth::Status connectAndHandshake();
  // deliver runs begin_block, the block's deliver_tx and end_block; commitBlock ends it with
  // commit and gives the application hash; execute does both.
  std::expected<std::vector<TxResult>, failed> deliver(const Block& block);
  std::expected<eth::Bytes, failed> commitBlock(const Block& block);
  std::expected<executed, failed> execute(const Block& block);
  std::expected<executed, failed> replay(uint64_t height);
  void produceBlock();
  // record writes a block to the log (as proposed, or committed with orvane's answers) and notes
  // it; a failure stops block production.
  bool record(const Block& b, bool committed);
  // recheck judges the waiting transactions again after a commit, then those whose check fell
  // inside the block. Needs gateMu_.
  void recheck();
  // disconnect drops the connections (consensus thread only, gateMu_ held); lose marks them lost
  // for the consensus thread to reconnect (admission, gateMu_ held).
  void disconnect(const std::string& why);
  void lose(const std::string& why);
  void setFatal(const std::string& why);
  bool waitForWork();
  struct admission;
  Answer<CheckAnswer> checkTx(MempoolTx m);
  void admitBatch(const std::vector<admission*>& batch);
  // admitted answers a check and puts a passing transaction into the mempool (true when it did).
  bool admitted(admission* a, const types::ResponseCheckTx& check);
  void answer(admission* a, Answer<CheckAnswer> result);
  // answerDeferred gives the checks waiting for the end of a block a failure (gateMu_ held).
  void answerDeferred(const Failure& why);
  // Blocks up to committedHeight() have orvane's answers; the one above, if any, is executing.
  bool committed(uint64_t height) const;
  uint64_t committedHeight() const;
  eth::Status loadSavedMempool();
  eth::Status saveMempool() const;
  eth::Status loadValidator();

  const Config cfg_;
  eth::Bytes validatorKey_;
  uint64_t validatorPower_ = 10;

  // The consensus thread alone uses consensus_ and query_. gateMu_ guards the mempool connection
  // and what rides on it: check_tx runs while a block executes (as a consensus node's mempool
  // connection does) and pauses only for the commit and the recheck after it. A check refused
  // while a block is open may have met the block's remaining gas rather than the transaction's
  // own fault; it is judged again after the commit, and its answer waits for that.
  mutable std::mutex gateMu_;
  std::unique_ptr<client::Client> consensus_, mempoolConn_, query_;
  bool blockOpen_ = false;
  std::vector<admission*> deferred_;

  // Checks wait here and whoever finds no batch under way sends all that wait as one batch.
  std::mutex admitMu_;
  std::condition_variable admitCv_;
  std::deque<admission*> admitQueue_;
  bool admitting_ = false;

  mutable std::mutex stateMu_;  // the log, the errors, the wake-up condition
  std::condition_variable cv_;
  BlockLog log_;
  std::string lastError_;
  std::optional<std::string> fatal_;
  std::chrono::steady_clock::time_point lastBlockAt_;

  Mempool mempool_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace orvane::devnet
