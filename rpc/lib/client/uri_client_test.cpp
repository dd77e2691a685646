#include "rpc/lib/client/uri_client.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "rpc/lib/client/stand_in_server.h"

namespace orvane::rpcclient {
namespace {

using testing::StandInReply;
using testing::StandInRequest;
using testing::StandInServer;

StandInServer::Handler answer(StandInReply r) {
  return [r](const StandInRequest&) { return r; };
}

std::string tempSocket(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          (name + "-" + std::to_string(::getpid()) + ".sock"))
      .string();
}

TEST(URIClient, BaseURLAndDialTargetFollowTheAddress) {
  auto tcp = NewURIClient("tcp://127.0.0.1:46657");
  EXPECT_EQ(tcp->Address(), "http://127.0.0.1:46657");
  EXPECT_EQ(tcp->Network(), "tcp");
  EXPECT_EQ(tcp->DialAddress(), "127.0.0.1:46657");
  auto unix = NewURIClient("unix:///tmp/node.sock");
  EXPECT_EQ(unix->Address(), "http://.tmp.node.sock");
  EXPECT_EQ(unix->Network(), "unix");
  EXPECT_EQ(unix->DialAddress(), "/tmp/node.sock");
}

TEST(URIClientDeathTest, AddressWithoutTransportStopsTheProcess) {
  EXPECT_DEATH(NewURIClient("127.0.0.1:46657"),
               "Expected fully formed listening address, including the tcp:// or unix:// "
               "prefix, given 127.0.0.1:46657");
}

TEST(URIClient, ArgumentTexts) {
  struct Case {
    Arg arg;
    std::string text;
  } cases[] = {
      {eth::Bytes{0x01, 0xAB}, "0x01AB"},
      {eth::Bytes{}, "0x"},
      {nlohmann::json("abc"), "\"abc\""},
      {nlohmann::json(42), "42"},
      {nlohmann::json(true), "true"},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgText(c.arg), c.text);
  EXPECT_EQ(*ArgsToURLValues({}), "");
  EXPECT_EQ(*ArgsToURLValues({{"tx", eth::Bytes{0xDE, 0xAD}}}), "tx=0xDEAD");
  EXPECT_EQ(*ArgsToURLValues({{"b", nlohmann::json("a b&")}, {"a", nlohmann::json(1)}}),
            "a=1&b=%22a+b%26%22");
}

TEST(URIClient, AnswerJudgement) {
  struct Case {
    std::string body;
    bool ok;
    std::string text;  // result dump, or the error
  } cases[] = {
      {R"({"error":"","result":{}})", true, "{}"},
      {R"({"result":{"log":"x"}})", true, R"({"log":"x"})"},
      {R"({"error":""})", true, "null"},
      {R"({"error":"tx already exists","result":{}})", false, "Response error: tx already exists"},
      {"<html>", false, "Error unmarshalling rpc response: "},
      {R"({"id":5})", false, "Error unmarshalling rpc response: "},
  };
  for (const auto& c : cases) {
    auto r = UnmarshalResponseBytes(c.body);
    ASSERT_EQ(bool(r), c.ok) << c.body;
    if (c.ok) {
      EXPECT_EQ(r->dump(), c.text);
    } else {
      EXPECT_EQ(r.error().message.rfind(c.text, 0), 0u) << r.error().message;
    }
  }
}

TEST(URIClient, WireFormOverTcp) {
  auto server = StandInServer::Tcp(answer({}));
  ASSERT_TRUE(server);
  auto client = NewURIClient(server->Address());
  ASSERT_TRUE(client->Call("status", {}));
  ASSERT_TRUE(client->Call("broadcast_tx_sync", {{"tx", eth::Bytes{0x01, 0xAB}}}));
  auto reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/status");
  EXPECT_EQ(reqs[0].body, "");
  EXPECT_EQ(reqs[0].host, "127.0.0.1:" + std::to_string(server->Port()));
  EXPECT_EQ(reqs[1].path, "/broadcast_tx_sync");
  EXPECT_EQ(reqs[1].body, "tx=0x01AB");
  EXPECT_EQ(reqs[1].contentType, "application/x-www-form-urlencoded");
}

TEST(URIClient, WireFormOverUnixSocket) {
  std::string path = tempSocket("uri-client");
  auto server = StandInServer::Unix(answer({}), path);
  ASSERT_TRUE(server);
  auto client = NewURIClient("unix://" + path);
  auto r = client->Call("status", {});
  ASSERT_TRUE(r) << r.error().message;
  auto reqs = server->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/status");
  std::string host = path;
  std::replace(host.begin(), host.end(), '/', '.');
  EXPECT_EQ(reqs[0].host, host);
}

TEST(URIClient, StatusCodeIsNotJudgedOnlyTheBody) {
  auto server = StandInServer::Tcp(answer({500, R"({"error":"","result":{"a":1}})"}));
  auto r = NewURIClient(server->Address())->Call("status", {});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ((*r)["a"], 1);
  auto failing = StandInServer::Tcp(answer({200, R"({"error":"boom","result":{}})"}));
  auto f = NewURIClient(failing->Address())->Call("status", {});
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message, "Response error: boom");
}

TEST(URIClient, UnreachableEndpointIsAnError) {
  uint16_t port;
  {
    auto s = StandInServer::Tcp(answer({}));
    port = s->Port();
  }
  auto r = NewURIClient("tcp://127.0.0.1:" + std::to_string(port))->Call("status", {});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("Post http://127.0.0.1:" + std::to_string(port) + "/status: dial tcp"),
            std::string::npos)
      << r.error().message;
  auto u = NewURIClient("unix:///nonexistent/dir/x.sock")->Call("status", {});
  EXPECT_FALSE(u);
  auto other = NewURIClient("udp://127.0.0.1:1")->Call("status", {});
  ASSERT_FALSE(other);
  EXPECT_NE(other.error().message.find("unknown network udp"), std::string::npos);
}

TEST(URIClient, SilentSlowOversizedAndClosingEndpointsEndTheCall) {
  URIClientOptions quick;
  quick.callTimeout = std::chrono::milliseconds(200);
  quick.maxAnswerBytes = 1024;
  struct Case {
    StandInReply reply;
  } cases[] = {
      {{200, "{}", std::chrono::milliseconds(0), /*silent=*/true}},
      {{200, "{}", std::chrono::milliseconds(2000)}},
      {{200, std::string(4096, ' ') + "{}"}},
      {{200, "{}", std::chrono::milliseconds(0), false, /*closeEarly=*/true}},
      // A declared length far beyond memory is refused before anything is set aside for it.
      {{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 733333333333338\r\n\r\n{}"}},
      {{.raw = "HTTP/1.1 200 OK\r\nContent-Length: 1025\r\n\r\n{}"}},
  };
  for (const auto& c : cases) {
    auto server = StandInServer::Tcp(answer(c.reply));
    auto r = NewURIClient(server->Address(), quick)->Call("status", {});
    EXPECT_FALSE(r) << "silent " << c.reply.silent << " delay " << c.reply.delay.count() << " size "
                    << c.reply.body.size() << " closes " << c.reply.closeEarly << " raw " << c.reply.raw;
    server->Stop();
  }
}

TEST(URIClient, ReusesTheConnectionAndRecoversWhenThePeerDroppedIt) {
  auto server = StandInServer::Tcp(answer({}));
  auto client = NewURIClient(server->Address());
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->Call("status", {}));
  EXPECT_EQ(server->Requests().size(), 3u);
  // A fresh server on the same port: the idle connection is dead, the next call dials again.
  uint16_t port = server->Port();
  server->Stop();
  auto again = StandInServer::Tcp(answer({}), port);
  ASSERT_TRUE(again);
  auto r = client->Call("status", {});
  EXPECT_TRUE(r) << r.error().message;
}

TEST(URIClient, CallsFromSeveralThreadsRunSideBySide) {
  // Each answer waits until both requests are in: calls that took turns would never get there
  // and would be answered with an error.
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  auto server = StandInServer::Tcp([&](const StandInRequest&) {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    StandInReply reply;
    if (!cv.wait_for(lock, std::chrono::seconds(5), [&] { return arrived >= 2; }))
      reply.body = R"({"jsonrpc":"2.0","id":"","result":null,"error":"calls took turns"})";
    return reply;
  });
  auto client = NewURIClient(server->Address());
  eth::Result<nlohmann::json> other = eth::Err("not run");
  std::thread t([&] { other = client->Call("status", {}); });
  auto mine = client->Call("status", {});
  t.join();
  EXPECT_TRUE(mine) << mine.error().message;
  EXPECT_TRUE(other) << other.error().message;
  // Both connections are kept and serve later calls.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(client->Call("status", {}));
  EXPECT_EQ(server->Requests().size(), 6u);
}

}  // namespace
}  // namespace orvane::rpcclient
