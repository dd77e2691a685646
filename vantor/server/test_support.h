/*
 * Provides what the server tests need on both sides of the socket. Log lines go into a sink that
 * can be searched or waited on from the test thread while server threads write to it. The client
 * dials the server, writes frames straight to the socket and reads answers through a buffer. The
 * applications either detect concurrent calls or record each call with its arguments. Helpers
 * supply unique socket paths and count the live server threads.
 */
#pragma once
// Test doubles for the server tests: a recording logger, a client that speaks the framing over
// a real socket, and an application that notices overlapping calls.

#include <sys/socket.h>
#include <sys/un.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/logger.h"
#include "vantor/server/address.h"
#include "vantor/types/application.h"
#include "ethlib/common/hex.h"
#include "vantor/types/messages.h"
#include "wire/buffered.h"
#include "wire/message.h"

namespace orvane::server::testing {

// Kinds other than nil, string and text all become "?", so a test cannot tell such values apart by
// the recorded line.
inline std::string valueText(const log::Value& v) {
  if (v.IsNil()) return "<nil>";
  if (v.IsString()) return v.AsString();
  if (v.kind() == log::Value::Kind::Text) return v.AsText();
  return "?";
}

// Lines: "<level> <msg> k=v k=v".
class RecordingLogger : public log::Logger {
 public:
  // Shared by a logger and all the loggers derived from it, so a test that holds the first one
  // also sees what the server logs through the others.
  struct Sink {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> lines;
  };
  explicit RecordingLogger(std::shared_ptr<Sink> sink = std::make_shared<Sink>(), log::KeyVals prefix = {})
      : sink_(std::move(sink)), prefix_(std::move(prefix)) {}
  eth::Status DebugKV(std::string_view m, log::KeyVals kv) const override { return add("debug", m, kv); }
  eth::Status ErrorKV(std::string_view m, log::KeyVals kv) const override { return add("error", m, kv); }
  eth::Status InfoKV(std::string_view m, log::KeyVals kv) const override { return add("info", m, kv); }
  // Leaves this logger unchanged. The pairs already in the prefix stay in front of the new ones,
  // and that order shows in the recorded line.
  std::shared_ptr<log::Logger> WithKV(log::KeyVals kv) const override {
    log::KeyVals all = prefix_;
    all.insert(all.end(), kv.begin(), kv.end());
    return std::make_shared<RecordingLogger>(sink_, std::move(all));
  }

  std::vector<std::string> Lines() const {
    std::lock_guard lock(sink_->mu);
    return sink_->lines;
  }
  size_t Count(const std::string& line) const {
    std::lock_guard lock(sink_->mu);
    size_t n = 0;
    // Counts equality with the whole line, key-value pairs included; a line with one more pair
    // does not count.
    for (const auto& l : sink_->lines) n += l == line;
    return n;
  }
  bool ContainsPrefix(const std::string& prefix) const {
    std::lock_guard lock(sink_->mu);
    for (const auto& l : sink_->lines) {
      // Searching backwards from position 0 can only match at the very start, so this is a prefix
      // test that does not scan the line.
      if (l.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }
  // WaitFor waits until `line` was logged at least `times` times.
  bool WaitFor(const std::string& line, size_t times = 1) const {
    std::unique_lock lock(sink_->mu);
    // The lines are recounted under the lock before the first wait and after each wake-up, so a
    // line logged before the call counts as well. Returns false if the count is not reached within
    // ten seconds.
    return sink_->cv.wait_for(lock, std::chrono::seconds(10), [&] {
      size_t n = 0;
      for (const auto& l : sink_->lines) n += l == line;
      return n >= times;
    });
  }

 private:
  // Puts the prefix pairs before those of the call. Level "error", message "Connection error" and
  // the pair error, X give "error Connection error error=X".
  eth::Status add(const char* level, std::string_view m, const log::KeyVals& kv) const {
    std::string line = std::string(level) + " " + std::string(m);
    log::KeyVals all = prefix_;
    all.insert(all.end(), kv.begin(), kv.end());
    // Takes keys and values two at a time; a last key without a value is dropped.
    for (size_t i = 0; i + 1 < all.size(); i += 2) line += " " + valueText(all[i]) + "=" + valueText(all[i + 1]);
    {
      std::lock_guard lock(sink_->mu);
      sink_->lines.push_back(std::move(line));
    }
    // Notifies after the lock is released, so a woken waiter does not run straight into a held
    // mutex.
    sink_->cv.notify_all();
    return {};
  }
  std::shared_ptr<Sink> sink_;
  log::KeyVals prefix_;
};

// fdStream: reads and writes a connected socket for the test client.
class fdStream : public wire::Reader, public wire::Writer {
 public:
  explicit fdStream(int fd) : fd_(fd) {}
  eth::Result<size_t> Read(uint8_t* dst, size_t size) override {
    ssize_t n = ::recv(fd_, dst, size, 0);
    if (n < 0) return eth::Err(std::string("read: ") + std::strerror(errno));
    // Zero means that the peer closed the stream, and it is passed on as a size of zero. An
    // expired receive timeout arrives above as an error.
    return static_cast<size_t>(n);
  }
  eth::Status Write(const uint8_t* src, size_t size) override {
    while (size > 0) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error; otherwise SIGPIPE would by default end the whole test
      // process.
      ssize_t n = ::send(fd_, src, size, MSG_NOSIGNAL);
      if (n < 0) return eth::Err(std::string("write: ") + std::strerror(errno));
      src += n;
      size -= static_cast<size_t>(n);
    }
    return {};
  }

 private:
  // Not owned: the stream never closes the descriptor, so whoever dialed has to.
  int fd_;
};

// Dial connects to "tcp://host:port" or "unix://path"; -1 on failure. Reads time out after
// ten seconds so a broken server fails a test instead of hanging it.
inline int Dial(const std::string& address) {
  auto [proto, addr] = SplitAddress(address);
  int fd = -1;
  if (proto == "unix") {
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds. The structure was zeroed, so the path
    // stays terminated, but a longer path is cut short.
    std::strncpy(sa.sun_path, addr.c_str(), sizeof(sa.sun_path) - 1);
    fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
      ::close(fd);
      return -1;
    }
  } else {
    const size_t colon = addr.rfind(':');
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(addr.substr(0, colon).c_str(), addr.substr(colon + 1).c_str(), &hints, &res) != 0) return -1;
    // Only the first address found is tried.
    fd = ::socket(res->ai_family, SOCK_STREAM, 0);
    int rc = ::connect(fd, res->ai_addr, res->ai_addrlen);
    freeaddrinfo(res);
    if (rc != 0) {
      ::close(fd);
      return -1;
    }
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

// Owns its descriptor. Reads go through a buffer, so bytes may already have left the socket before
// Read returns them; Readable and a plain recv on Fd see only what is still in the socket.
class Client {
 public:
  // The members are initialized in the order of their declaration, which must stay descriptor,
  // stream, reader, since each is built from the one before. A failed dial does not throw but
  // leaves -1, which Ok reports.
  explicit Client(const std::string& address) : fd_(Dial(address)), stream_(fd_), reader_(stream_, 4096) {}
  ~Client() { Close(); }
  bool Ok() const { return fd_ >= 0; }
  eth::Status Send(const types::Request& req) { return wire::WriteMessage(req, stream_); }
  eth::Status SendRaw(const eth::Bytes& bytes) { return stream_.Write(bytes.data(), bytes.size()); }
  eth::Result<types::Response> Read() {
    types::Response res;
    if (auto st = wire::ReadMessage(reader_, res); !st) return std::unexpected(st.error());
    return res;
  }
  // Readable reports whether any byte arrives within `ms` milliseconds.
  bool Readable(int ms) {
    // An end of stream also counts as readable, not only data. The argument is converted to
    // microseconds: 100 becomes 100000.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd_, &set);
    timeval tv{0, ms * 1000};
    return ::select(fd_ + 1, &set, nullptr, nullptr, &tv) > 0;
  }
  void Close() {
    // Can be called twice, as the destructor does after an explicit Close. The stream keeps the
    // old number, so nothing may be sent or read afterwards.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int Fd() const { return fd_; }

 private:
  int fd_;
  fdStream stream_;
  wire::BufferedReader reader_;
};

// Counting application: notices when two calls are inside it at once.
class CountingApp : public types::BaseApplication {
 public:
  types::Result DeliverTx(eth::BytesView tx) override {
    enter();
    delivered++;
    // Stays inside for a moment, so that a second call let in by mistake has a real chance to
    // overlap.
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    leave();
    return types::NewResultOK(eth::ToBytes(tx), "");
  }
  types::Result CheckTx(eth::BytesView tx) override {
    enter();
    leave();
    return types::ErrBadNonce.AppendLog("checked");
  }
  void BeginBlock(eth::BytesView hash, const types::Header* header) override {
    enter();
    sawHeader = header != nullptr;
    beginBlocks++;
    leave();
  }
  std::atomic<int> delivered{0};
  std::atomic<int> beginBlocks{0};
  std::atomic<bool> sawHeader{false};
  // Is set once and never cleared, so a single overlap anywhere in a test remains visible at its
  // end.
  std::atomic<bool> overlapped{false};

 private:
  void enter() {
    // exchange stores true and returns the old value in one atomic step. If two threads enter
    // together, one gets false and the other true, so the overlap cannot slip through between a
    // check and a set.
    if (inside_.exchange(true)) overlapped = true;
  }
  void leave() { inside_ = false; }
  std::atomic<bool> inside_{false};
};

// What each request kind reaches in the application and what comes back.
class ScriptedApp : public types::Application {
 public:
  void BeginBlock(eth::BytesView hash, const types::Header* header) override {
    // Notes whether a header came along, which separates a null pointer from a header with an
    // empty chain id.
    record("BeginBlock " + eth::ToString(hash) + (header ? " header " + header->chain_id() : " no header"));
  }
  types::Result CheckTx(eth::BytesView tx) override {
    record("CheckTx " + eth::ToString(tx));
    return types::ErrBadNonce.AppendLog("n");
  }
  types::Result Commit() override {
    record("Commit");
    return types::NewResultOK({0xAB}, "");
  }
  types::Result DeliverTx(eth::BytesView tx) override {
    record("DeliverTx " + eth::ToString(tx));
    return types::ResultOK;
  }
  types::ResponseEndBlock EndBlock(uint64_t height) override {
    record("EndBlock " + std::to_string(height));
    types::ResponseEndBlock r;
    // Puts the height into the response, so the test can follow one number from the request to the
    // serialized answer.
    r.add_diffs()->set_power(height);
    return r;
  }
  types::ResponseInfo Info() override {
    record("Info");
    types::ResponseInfo r;
    r.set_last_block_height(9);
    return r;
  }
  void InitChain(const types::Validators& v) override { record("InitChain " + std::to_string(v.size())); }
  types::ResponseQuery Query(const types::RequestQuery& q) override {
    record("Query " + q.path());
    types::ResponseQuery r;
    // Returns the data of the query as its value, which shows that the request's fields reached
    // the application.
    r.set_value(q.data());
    return r;
  }
  std::string SetOption(const std::string& k, const std::string& v) override {
    record("SetOption " + k + "=" + v);
    return "set";
  }
  // The record is written on the server's threads and read by the test's: through gRPC's own
  // threads the reply reaching the client orders nothing the race checker can see.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

 private:
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

inline std::string TempSocketPath(const std::string& tag) {
  // The process id keeps parallel test processes apart and the counter keeps calls within one
  // process apart. Only the name is made; no file is created.
  static std::atomic<int> counter{0};
  return (std::filesystem::temp_directory_path() /
          ("vantor-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".sock"))
      .string();
}

// ServerThreadCount counts the live threads the socket server names "vantor-...".
inline size_t ServerThreadCount() {
  size_t n = 0;
  // Linux lists each thread of the process as a directory here, with its name in comm. If a thread
  // ends before its file is opened, the name stays empty and is not counted.
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    n += name.rfind("vantor-", 0) == 0;
  }
  return n;
}

}  // namespace orvane::server::testing
