/*
 * Runs real servers on loopback TCP ports and Unix sockets, drives them with blocking clients, and
 * judges the outcome by the answers read, the lines logged, the counters of the application and
 * the number of live server threads. The parameterized fixture starts a fresh server per test and
 * stops it afterwards. The server works on its own threads, so a test polls or waits for a log
 * line before it asserts on something the server does asynchronously. The last tests need no
 * traffic: they check service start and stop, the choice of transport, and the exact bytes
 * Dispatch returns.
 */
#include <sys/socket.h>

#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "vantor/server/dispatch.h"
#include "vantor/server/server.h"
#include "vantor/server/test_support.h"

namespace orvane::server {
namespace {

using testing::Client;
using testing::CountingApp;
using testing::RecordingLogger;

// The parameter is the transport name, "tcp" or "unix"; each test body runs once per transport and
// reaches the server only through addr.
class SocketServerTest : public ::testing::TestWithParam<std::string> {
 protected:
  // A fatal failure in here makes gtest skip the test body but still run TearDown, so test bodies
  // can rely on a running server and a filled addr.
  void SetUp() override {
    app = std::make_shared<CountingApp>();
    // Port 0 lets the kernel pick a free port, so the address to dial is known only after Start
    // and must be read back from ListenAddress. The Unix path is new for each call, so one test
    // cannot meet the socket of another.
    std::string address = GetParam() == "unix" ? "unix://" + testing::TempSocketPath("sock")
                                                : "tcp://127.0.0.1:0";
    server = NewSocketServer(address, app);
    // Set before Start so that the messages of the start itself are recorded too.
    server->SetLogger(logger);
    auto started = server->Start();
    // The result has two layers: an error when the start failed, and a bool that is false when the
    // service was already started. Both must be good.
    ASSERT_TRUE(started.has_value()) << started.error().what();
    ASSERT_TRUE(*started);
    addr = server->ListenAddress();
  }
  void TearDown() override {
    // The pointer is null when a test has already destroyed the server. Stopping a server that a
    // test has stopped itself is harmless, since a second Stop just returns false.
    if (server) server->Stop();
  }
  // Waits until the server serves exactly `n` connections.
  bool waitConnections(size_t n) {
    // Polls 1000 times with 5 ms between looks, so it gives up after roughly five seconds.
    // Accepting and closing happen on server threads, which is why a single look right after a
    // connect or a close would be a race.
    for (int i = 0; i < 1000; ++i) {
      if (server->ConnectionIDs().size() == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

  // The test keeps its own reference so that it can read the counters while the server runs and
  // after it has stopped.
  std::shared_ptr<CountingApp> app;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<SocketServer> server;
  std::string addr;
};

TEST_P(SocketServerTest, EchoIsSentOnlyWithTheFollowingFlush) {
  Client c(addr);
  ASSERT_TRUE(c.Ok());
  ASSERT_TRUE(c.Send(types::ToRequestEcho("hello")));
  // Silence for 100 ms is the evidence here. The flush that follows shows that the echo had been
  // waiting and was not lost.
  EXPECT_FALSE(c.Readable(100)) << "a response left before any flush";
  ASSERT_TRUE(c.Send(types::ToRequestFlush()));
  auto echo = c.Read();
  ASSERT_TRUE(echo.has_value()) << echo.error().what();
  EXPECT_EQ(echo->value_case(), types::Response::kEcho);
  EXPECT_EQ(echo->echo().message(), "hello");
  auto flush = c.Read();
  ASSERT_TRUE(flush.has_value()) << flush.error().what();
  EXPECT_EQ(flush->value_case(), types::Response::kFlush);
}

// Without a flush, responses still leave once they fill the 4096-byte write buffer.
TEST_P(SocketServerTest, FullWriteBufferIsSentWithoutFlush) {
  Client c(addr);
  // Every request is filled with a letter of its own, 'a' to 'j', so the loop below would notice a
  // lost or reordered answer by its data.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(c.Send(types::ToRequestDeliverTx(eth::Bytes(1000, 'a' + i))));
  for (int i = 0; i < 4; ++i) {  // 4 x ~1006 bytes fill the buffer; the rest stay buffered
    auto res = c.Read();
    ASSERT_TRUE(res.has_value()) << i << ": " << res.error().what();
    EXPECT_EQ(res->deliver_tx().data(), std::string(1000, 'a' + i));
  }
}

TEST_P(SocketServerTest, EmptyFrameGetsUnknownRequestAndConnectionStaysUsable) {
  Client c(addr);
  // A frame of length zero carries a request with no kind set. It is answered with an exception
  // instead of ending the connection.
  ASSERT_TRUE(c.SendRaw({0x00}));
  // The exception is an ordinary queued response, so it too needs a flush to leave the server.
  ASSERT_TRUE(c.Send(types::ToRequestFlush()));
  auto ex = c.Read();
  ASSERT_TRUE(ex.has_value()) << ex.error().what();
  ASSERT_EQ(ex->value_case(), types::Response::kException);
  EXPECT_EQ(ex->exception().error(), "Unknown request");
  ASSERT_TRUE(c.Read().has_value());  // flush

  // A second exchange on the same connection shows that the reader was still aligned on a frame
  // boundary after the empty frame.
  ASSERT_TRUE(c.Send(types::ToRequestDeliverTx(eth::AsView("tx1"))));
  ASSERT_TRUE(c.Send(types::ToRequestFlush()));
  auto res = c.Read();
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->deliver_tx().data(), "tx1");
}

TEST_P(SocketServerTest, TwoConnectionsNeverOverlapInsideTheApplication) {
  constexpr int kPerConn = 300;
  // Runs on two threads at once. A failed ASSERT returns from this lambda only, so the other
  // thread goes on and both joins are still reached.
  auto run = [&](int tag) {
    Client c(addr);
    for (int i = 0; i < kPerConn; ++i) {
      // The tags keep the payloads of the connections apart: tag 1 sends 100000 to 100299 and tag
      // 2 sends 200000 to 200299. An answer delivered to the wrong connection would therefore fail
      // the comparison below.
      ASSERT_TRUE(c.Send(types::ToRequestDeliverTx(eth::AsView(std::to_string(tag * 100000 + i)))));
    }
    ASSERT_TRUE(c.Send(types::ToRequestFlush()));
    for (int i = 0; i < kPerConn; ++i) {
      auto res = c.Read();
      ASSERT_TRUE(res.has_value()) << res.error().what();
      ASSERT_EQ(res->deliver_tx().data(), std::to_string(tag * 100000 + i)) << "responses out of order";
    }
    auto flush = c.Read();
    ASSERT_TRUE(flush.has_value() && flush->has_flush());
  };
  std::thread a(run, 1), b(run, 2);
  a.join();
  b.join();
  // Both clients have read all their answers by now, so the counter is final: 2 x 300 = 600.
  EXPECT_EQ(app->delivered.load(), 2 * kPerConn);
  EXPECT_FALSE(app->overlapped.load());
}

// A peer that pipelines requests and never reads fills its own response queue; the other
// connections must still be served meanwhile.
TEST_P(SocketServerTest, PeerThatStopsReadingDoesNotStallOtherConnections) {
  Client stalled(addr);
  ASSERT_TRUE(stalled.Ok());
  // 16 KiB answers: the queue (1000) plus every socket buffer hold far fewer than are sent.
  constexpr int kRequests = 2500;
  // Sends from its own thread because Send blocks once the server stops reading and the socket
  // buffers are full.
  std::thread sender([&] {
    const types::Request req = types::ToRequestDeliverTx(eth::Bytes(16 * 1024, 0x5a));
    for (int i = 0; i < kRequests; ++i)
      if (!stalled.Send(req)) return;  // the connection is shut down at the end
  });
  // The server stops reading once that connection's queue is full.
  for (int last = -1, i = 0; i < 150; ++i) {
    // Samples every 200 ms, for at most 150 rounds or about 30 seconds. Two equal samples count as
    // a stall only from 1000 deliveries on, so a slow start is not mistaken for a full queue.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int now = app->delivered.load();
    if (now == last && now >= int(kResponseQueueSize)) break;
    last = now;
  }
  EXPECT_GE(app->delivered.load(), int(kResponseQueueSize));
  // Fewer than 2500 means that the server was held back by the full queue and did not simply run
  // out of requests.
  EXPECT_LT(app->delivered.load(), kRequests) << "the peer's answers never filled its queue";

  Client other(addr);
  // Only EXPECT is used while the sender thread runs. An ASSERT would return from the test and
  // destroy a joinable std::thread, which terminates the process.
  EXPECT_TRUE(other.Send(types::ToRequestDeliverTx(eth::AsView("bystander"))));
  EXPECT_TRUE(other.Send(types::ToRequestFlush()));
  auto res = other.Read();  // a read times out after ten seconds rather than hang
  ::shutdown(stalled.Fd(), SHUT_RDWR);
  // The shutdown must come before this join: it makes the sender's blocked Send fail, and without
  // it the thread might never end.
  sender.join();
  ASSERT_TRUE(res.has_value()) << res.error().what();
  EXPECT_EQ(res->deliver_tx().data(), "bystander");
}

TEST_P(SocketServerTest, PeerClosingBetweenFramesAndInsideAFrame) {
  {
    // The inner scope closes the socket at its end. The flush has been answered by then, so the
    // server sees the end of the stream exactly between two frames.
    Client c(addr);
    ASSERT_TRUE(c.Send(types::ToRequestFlush()));
    ASSERT_TRUE(c.Read().has_value());
  }
  EXPECT_TRUE(logger->WaitFor("error Connection was closed by client"));
  {
    Client c(addr);
    // The frame announces five bytes and delivers three before the close, so the server meets the
    // end of the stream inside a message.
    ASSERT_TRUE(c.SendRaw({0x01, 0x05, 0xAA, 0xBB, 0xCC}));
  }
  EXPECT_TRUE(logger->WaitFor("error Connection error error=Error reading message: unexpected EOF"));
  EXPECT_TRUE(waitConnections(0));
  // One line per client. Neither way of closing may make the server accept or count a connection
  // twice.
  EXPECT_EQ(logger->Count("info Accepted a new connection"), 2u);
  EXPECT_FALSE(logger->ContainsPrefix("error Error in closing connection"));
}

// Each malformed frame ends its own connection only; a bystander connection keeps working.
TEST_P(SocketServerTest, MalformedOrOversizedFrameEndsOnlyThatConnection) {
  // Each row holds the raw bytes of one bad frame and the reason the server must log for it. The
  // rows cover a body that does not decode, lengths that are too large, a negative length, and
  // length prefixes that are invalid in themselves.
  struct Case {
    eth::Bytes bytes;
    std::string error;
  } cases[] = {
      {{0x01, 0x02, 0x08, 0x01}, "Error reading message: proto: wrong wire type for field types.Request.echo"},
      {{0x04, 0x7F, 0xFF, 0xFF, 0xFF}, "Error reading message: Error: binary read overflow"},
      {{0x04, 0x04, 0x00, 0x00, 0x00}, "Error reading message: Error: binary read overflow"},
      {{0xF1, 0x01}, "Error reading message: Error: binary read invalid length"},
      {{0xF0}, "Error reading message: Varint does not allow negative zero"},
      {{0x09}, "Error reading message: Varint overflow"},
  };
  // Opened once, before the loop, so that the same connection has to survive all the bad ones.
  Client bystander(addr);
  ASSERT_TRUE(bystander.Ok());
  for (const auto& c : cases) {
    Client bad(addr);
    ASSERT_TRUE(bad.SendRaw(c.bytes));
    // The log line is awaited first because the server reads the bad frame on its own thread.
    EXPECT_TRUE(logger->WaitFor("error Connection error error=" + c.error)) << c.error;
    uint8_t byte;
    // recv returns 0 only for an orderly close by the server. A connection left open would run
    // into the client's receive timeout and return -1 instead.
    EXPECT_EQ(::recv(bad.Fd(), &byte, 1, 0), 0) << "connection left open: " << c.error;

    ASSERT_TRUE(bystander.Send(types::ToRequestEcho("still here")));
    ASSERT_TRUE(bystander.Send(types::ToRequestFlush()));
    auto echo = bystander.Read();
    ASSERT_TRUE(echo.has_value()) << c.error;
    EXPECT_EQ(echo->echo().message(), "still here");
    // Takes the flush answer off the stream. Left there, it would be read as the echo of the next
    // round.
    ASSERT_TRUE(bystander.Read().has_value());
  }
  EXPECT_TRUE(server->IsRunning());
}

TEST_P(SocketServerTest, ConnectionIdsCountUpAndAreNotReused) {
  {
    Client first(addr);
    ASSERT_TRUE(waitConnections(1));
    EXPECT_EQ(server->ConnectionIDs(), std::vector<int32_t>{0});
  }
  // Id 0 must be free before the next client connects, otherwise getting 1 and 2 would not prove
  // that ids are never reused.
  ASSERT_TRUE(waitConnections(0));
  Client second(addr);
  Client third(addr);
  ASSERT_TRUE(waitConnections(2));
  // The listing is in ascending order of id, so it does not matter which of the two clients was
  // accepted first.
  EXPECT_EQ(server->ConnectionIDs(), (std::vector<int32_t>{1, 2}));
}

TEST_P(SocketServerTest, StopClosesEveryConnectionAndEndsEveryThread) {
  Client idle(addr);
  Client midFrame(addr);
  ASSERT_TRUE(midFrame.SendRaw({0x01, 0x05, 0xAA}));
  // A peer that sends without ever reading: its responses pile up until the queue is full and
  // the dispatch waits on it while holding the application lock.
  Client deaf(addr);
  // All three must be registered before the stop, because the count of closing messages further
  // down expects one per connection.
  ASSERT_TRUE(waitConnections(3));
  std::thread flood([&] {
    for (int i = 0; i < 20000; ++i) {
      // A failed send is the normal way out: the stop closes the connection under the blocked
      // sender. At most 20000 requests of 1000 bytes are sent, with a flush after every hundredth
      // so that the server does try to write.
      if (!deaf.Send(types::ToRequestDeliverTx(eth::Bytes(1000, 'x')))) return;
      if (i % 100 == 0 && !deaf.Send(types::ToRequestFlush())) return;
    }
  });
  // Wait until the application stops seeing requests: the deaf connection has filled up.
  for (int last = -1; last != app->delivered.load();) {
    // Ends when two samples 300 ms apart are equal. The start value -1 is never a real count, so
    // at least one interval is waited.
    last = app->delivered.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // Shows that the flood was held back and had not merely finished, so the stop below really meets
  // a blocked connection.
  EXPECT_LT(app->delivered.load(), 20000);

  EXPECT_TRUE(server->Stop());
  // Joined only after Stop, since it is the closing of the connection that releases the sender.
  flood.join();
  EXPECT_TRUE(server->ConnectionIDs().empty());
  // The deaf client is left out: unread answers may still lie in its socket buffer, so its recv
  // could return data instead of the end of the stream.
  for (Client* c : {&idle, &midFrame}) {
    uint8_t byte;
    EXPECT_EQ(::recv(c->Fd(), &byte, 1, 0), 0) << "connection not closed";
  }
  EXPECT_FALSE(logger->ContainsPrefix("error Failed to accept connection: "));
  EXPECT_EQ(logger->Count("error Error in closing connection error=close: use of closed network connection"), 3u);
  EXPECT_EQ(Client(addr).Ok(), false) << "listener still open";
  server.reset();  // every thread is joined by now; destroying the server must not wait
}

TEST_P(SocketServerTest, ThreadsEndAfterStop) {
  // The count covers the whole process, so this also requires that no server of an earlier test
  // has left a thread behind.
  EXPECT_EQ(testing::ServerThreadCount(), 1u);  // the accept thread
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(std::make_unique<Client>(addr));
  ASSERT_TRUE(waitConnections(4));
  // Each connection's threads are started right after it is registered.
  for (int i = 0; i < 1000 && testing::ServerThreadCount() < 1u + 4 * 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Three threads per connection (request, response and watcher) plus the accept thread: 1 + 4 x 3
  // = 13.
  EXPECT_EQ(testing::ServerThreadCount(), 1u + 4 * 3);
  server->Stop();
  // No polling here: Stop promises to return only after its threads have ended. The clients are
  // still open, so it is the stop that ended them and not a closing peer.
  EXPECT_EQ(testing::ServerThreadCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Transports, SocketServerTest, ::testing::Values("tcp", "unix"));

// An application that prepares check_tx: each run notes whether its transaction's preparation
// had started and finished by then.
class PreparingApp : public types::BaseApplication, public types::Preparer {
 public:
  std::function<void()> Prepare(const types::Request& req) override {
    // An empty function tells the server that this request has nothing to prepare.
    if (!req.has_check_tx()) return {};
    const std::string* tx = &req.check_tx().tx();  // the server keeps the request meanwhile
    // The returned work runs later on a pool thread. The pause between the two notes keeps a
    // preparation visibly half done for a while, so that a run starting too early would be caught.
    return [this, tx] {
      note(started, *tx);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      note(finished, *tx);
    };
  }
  types::Result CheckTx(eth::BytesView tx) override {
    const std::string t(tx.begin(), tx.end());
    {
      std::lock_guard lock(mu);
      // Each set holds a transaction at most once, so the counts are 0 or 1. Started 1 and
      // finished 0 means the preparation is still running, which is the forbidden case; 0 and 0
      // means it was never begun, which is allowed.
      if (started.count(t) != finished.count(t)) ++halfPrepared;
      prepared += finished.count(t);
      ++checked;
    }
    // Sleeps after the lock is released. Holding mu here would block note and stop the workers
    // from getting ahead, and the slow run is what gives them time to.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return types::NewResultOK(eth::ToBytes(tx), "");
  }
  void note(std::set<std::string>& into, const std::string& tx) {
    std::lock_guard lock(mu);
    into.insert(tx);
  }

  // Guards both sets and the three counters, which pool threads and the thread running the
  // requests touch at the same time.
  std::mutex mu;
  std::set<std::string> started, finished;
  int halfPrepared = 0, prepared = 0, checked = 0;
};

// Pipelined requests are answered in order whatever was prepared, and a request never runs
// while its preparation is under way. A malformed frame read ahead ends the connection only
// after every request before it has run.
TEST(SocketServerPrepare, PipelinedRequestsArePreparedAheadAndRunInOrder) {
  auto app = std::make_shared<PreparingApp>();
  auto server = NewSocketServer("tcp://127.0.0.1:0", app);
  auto logger = std::make_shared<RecordingLogger>();
  server->SetLogger(logger);
  ASSERT_TRUE(server->Start().value_or(false));
  Client client(server->ListenAddress());
  ASSERT_TRUE(client.Ok());
  auto frames = [](int from, int to) {
    wire::BytesWriter out;
    for (int i = from; i < to; ++i)
      (void)wire::WriteMessage(types::ToRequestCheckTx(eth::AsView("tx-" + std::to_string(i))), out);
    return out.Data();
  };
  eth::Bytes first = frames(0, 300);
  wire::BytesWriter flush;
  ASSERT_TRUE(wire::WriteMessage(types::ToRequestFlush(), flush));
  first.insert(first.end(), flush.Data().begin(), flush.Data().end());
  // All 300 requests and the flush go out in one write, so later frames can already be buffered
  // while the first ones run. That is the condition for reading ahead.
  ASSERT_TRUE(client.SendRaw(first));
  for (int i = 0; i < 300; ++i) {
    auto res = client.Read();
    ASSERT_TRUE(res.has_value()) << i;
    EXPECT_EQ(res->check_tx().data(), "tx-" + std::to_string(i));
  }
  ASSERT_TRUE(client.Read().has_value());  // the flush

  eth::Bytes second = frames(300, 350);
  second.insert(second.end(), {0xF1, 0x01});  // a negative length
  // No flush is sent and no answer is read this time; whether the 50 good requests ran is checked
  // in the application itself.
  ASSERT_TRUE(client.SendRaw(second));
  // Must be awaited before Stop, which could otherwise end the connection before the bad frame is
  // reached.
  EXPECT_TRUE(logger->WaitFor("error Connection error error=Error reading message: Error: binary read invalid length"));
  server->Stop();
  std::lock_guard lock(app->mu);
  // 300 from the first write and 50 from the second: the bad frame, though read ahead, cut off
  // none of the requests before it.
  EXPECT_EQ(app->checked, 350);
  EXPECT_EQ(app->halfPrepared, 0);
  // How many preparations finish in time depends on scheduling, so only "more than none" can be
  // required.
  EXPECT_GT(app->prepared, 0) << "nothing was prepared ahead";
}

TEST(SocketServer, StartOnAnAddressInUseFails) {
  auto app = std::make_shared<CountingApp>();
  auto first = NewSocketServer("tcp://127.0.0.1:0", app);
  ASSERT_TRUE(first->Start().has_value());
  // Uses the port the first server really got, which makes the conflict certain.
  auto second = NewSocketServer(first->ListenAddress(), app);
  auto st = second->Start();
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().what().find("bind: address already in use"), std::string::npos) << st.error().what();
  EXPECT_FALSE(second->IsRunning());
  first->Stop();

  auto path = testing::TempSocketPath("inuse");
  auto u1 = NewSocketServer("unix://" + path, app);
  ASSERT_TRUE(u1->Start().has_value());
  auto u2 = NewSocketServer("unix://" + path, app);
  EXPECT_FALSE(u2->Start().has_value());
  // The failed start must not have removed the running server's socket.
  Client c("unix://" + path);
  EXPECT_TRUE(c.Ok());
}

TEST(SocketServer, LifecycleMessagesUseTheServiceName) {
  auto logger = std::make_shared<RecordingLogger>();
  auto s = NewSocketServer("tcp://127.0.0.1:0", std::make_shared<CountingApp>());
  s->SetLogger(logger);
  EXPECT_EQ(s->String(), "VantorServer");
  EXPECT_TRUE(s->Start().value());
  // Starting twice is not an error: the result has a value, and that value is false. Each repeated
  // call leaves the service as it is.
  EXPECT_FALSE(s->Start().value());
  EXPECT_TRUE(s->Stop());
  EXPECT_FALSE(s->Stop());
  // Whole lines are compared, so the level, the text and the impl pair must all match, and the
  // count of one shows that the second call did not log the message again.
  EXPECT_EQ(logger->Count("info Starting VantorServer impl=VantorServer"), 1u);
  EXPECT_EQ(logger->Count("debug Not starting VantorServer -- already started impl=VantorServer"), 1u);
  EXPECT_EQ(logger->Count("info Stopping VantorServer impl=VantorServer"), 1u);
  EXPECT_TRUE(logger->WaitFor("info Waiting for new connection..."));
}

TEST(NewServerTest, SelectsTheTransportByExactName) {
  auto app = std::make_shared<CountingApp>();
  struct Case {
    std::string transport;
    std::string address;
    std::string error;  // empty: succeeds
    bool grpc;
  } cases[] = {
      {"socket", "tcp://127.0.0.1:0", "", false},
      {"grpc", "tcp://127.0.0.1:0", "", true},
      {"Socket", "tcp://127.0.0.1:0", "Unknown server type Socket", false},
      {"tcp", "tcp://127.0.0.1:0", "Unknown server type tcp", false},
      {"", "tcp://127.0.0.1:0", "Unknown server type ", false},
      {"socket", "127.0.0.1:46658", "Invalid address 127.0.0.1:46658: expected tcp://host:port or unix://path", false},
  };
  // The match on the transport is case-sensitive and has no default, so "Socket" and the empty
  // name are both refused. The expected text for the empty name still ends in a space, so that row
  // is not taken for a success.
  for (const auto& c : cases) {
    auto s = NewServer(c.address, c.transport, app);
    if (!c.error.empty()) {
      ASSERT_FALSE(s.has_value()) << c.transport;
      EXPECT_EQ(s.error().what(), c.error);
      continue;
    }
    ASSERT_TRUE(s.has_value()) << c.transport;
    // Both casts are checked, so each row proves which type was built and also which was not.
    EXPECT_EQ(dynamic_cast<GRPCServer*>(s->get()) != nullptr, c.grpc) << c.transport;
    EXPECT_EQ(dynamic_cast<SocketServer*>(s->get()) != nullptr, !c.grpc) << c.transport;
    EXPECT_EQ((*s)->String(), "VantorServer");
    // NewServer only builds the server; starting it is left to the caller.
    EXPECT_FALSE((*s)->IsRunning());
  }
}

TEST(DispatchTest, EveryRequestKind) {
  testing::ScriptedApp app;
  types::Header header;
  header.set_chain_id("chain");
  types::Validators vals;
  vals.Add()->set_power(1);
  vals.Add()->set_power(2);
  types::RequestQuery q;
  q.set_path("/p");
  q.set_data("d");
  struct Case {
    types::Request req;
    const char* call;  // "" when the application is not called
    // The serialized response in hex. Comparing bytes also fixes field numbers and the omission of
    // default values, which comparing fields would miss. In the EndBlock row, the final 03 is the
    // height 3 that the application returned as a power.
    std::string responseHex;
  } cases[] = {
      {types::ToRequestEcho("hi"), "", "12040a026869"},
      {types::ToRequestFlush(), "", "1a00"},
      {types::ToRequestInfo(), "Info", "22021809"},
      {types::ToRequestSetOption("k", "v"), "SetOption k=v", "2a050a03736574"},
      {types::ToRequestDeliverTx(eth::AsView("t")), "DeliverTx t", "3200"},
      {types::ToRequestCheckTx(eth::AsView("c")), "CheckTx c", "3a1508031a114572726f7220626164206e6f6e63653b6e"},
      {types::ToRequestCommit(), "Commit", "42031201ab"},
      {types::ToRequestQuery(q), "Query /p", "4a032201" "64"},
      {types::ToRequestInitChain(vals), "InitChain 2", "5200"},
      {types::ToRequestBeginBlock(eth::AsView("h"), &header), "BeginBlock h header chain", "5a00"},
      {types::ToRequestBeginBlock(eth::AsView("h"), nullptr), "BeginBlock h no header", "5a00"},
      {types::ToRequestEndBlock(3), "EndBlock 3", "620422021003"},
      {types::Request(), "", "0a110a0f" "556e6b6e6f776e2072657175657374"},
  };
  for (const auto& c : cases) {
    // Each row starts from an empty record, so the comparison below also fails when one request
    // calls the application twice.
    app.ClearCalls();
    types::Response res = Dispatch(app, c.req);
    EXPECT_EQ(eth::Hex(eth::AsView(res.SerializeAsString())), c.responseHex) << c.call;
    if (*c.call == '\0') {
      EXPECT_TRUE(app.Calls().empty());
    } else {
      EXPECT_EQ(app.Calls(), std::vector<std::string>{c.call});
    }
  }
}

}  // namespace
}  // namespace orvane::server
