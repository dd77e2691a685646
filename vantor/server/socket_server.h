#pragma once
// SocketServer: the Vantor protocol over a TCP or Unix stream socket. One accept thread; per
// connection a request thread (reads frames, calls the application), a response thread
// (writes frames, flushes on a flush response) and a watcher (ends the connection on the first
// error of either). One lock across all connections makes the application see one request at
// a time; it is never held while a connection waits for room in its response queue. When the
// application is also a types::Preparer, requests whose frames are already buffered are read
// ahead and prepared on a worker pool while earlier ones run. Stop closes the listener and
// every connection and returns once every thread the server started has ended.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/service.h"
#include "vantor/server/address.h"
#include "vantor/server/conn.h"
#include "vantor/server/prepare_pool.h"
#include "vantor/types/application.h"
#include "vantor/types/preparer.h"

namespace orvane::server {

// Per connection: up to this many responses wait for the writer.
inline constexpr size_t kResponseQueueSize = 1000;
// The response thread is woken for a flush or once this many responses wait.
inline constexpr size_t kResponseWakeBatch = 64;
// Read and write buffers of a connection.
inline constexpr size_t kConnBufferSize = 4096;
// A connection's read buffer: room for a few hundred pipelined transactions, which are read
// ahead of their turn when the application prepares requests.
inline constexpr size_t kConnReadBufferSize = 64 * 1024;
// Requests read ahead of the one being run, per connection, at most.
inline constexpr size_t kReadAhead = 512;

class SocketServer : public common::BaseService {
 public:
  SocketServer(std::string address, std::shared_ptr<types::Application> app);
  ~SocketServer() override;

  eth::Status OnStart() override;
  void OnStop() override;

  // The address actually listened on ("tcp://127.0.0.1:40123"), empty before a start.
  std::string ListenAddress() const;
  // Ids of the connections being served, in ascending order.
  std::vector<int32_t> ConnectionIDs();

 private:
  struct connection;

  void acceptLoop();
  void startConnection(int fd);
  void requestLoop(const std::shared_ptr<connection>& c);
  void responseLoop(const std::shared_ptr<connection>& c);
  void watch(const std::shared_ptr<connection>& c);
  void joinFinishedWatchers();

  std::string proto_;
  std::string addr_;
  std::unique_ptr<Listener> listener_;
  std::thread acceptThread_;

  std::mutex connsMtx_;  // guards conns_ and nextConnID_
  std::map<int32_t, std::shared_ptr<Conn>> conns_;
  int32_t nextConnID_ = 0;

  std::mutex appMtx_;  // held around every call into the application
  std::shared_ptr<types::Application> app_;
  types::Preparer* preparer_ = nullptr;  // app_, when it prepares requests
  std::unique_ptr<PreparePool> preparePool_;

  // Watcher threads by connection id; a watcher joins its connection's other two threads.
  std::mutex watchersMtx_;
  std::map<int32_t, std::thread> watchers_;
  std::vector<int32_t> finishedWatchers_;
};

std::shared_ptr<SocketServer> NewSocketServer(std::string address,
                                              std::shared_ptr<types::Application> app);

}  // namespace orvane::server
