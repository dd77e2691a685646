// Hostile and broken peers: oversized, malformed and deeply nested input, idle and half-open
// connections, many clients at once, peers that stop reading. None may crash or stall the server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>

#include <filesystem>
#include <future>
#include <random>
#include <thread>

#include "ethlib/rpc/client.h"
#include "ethlib/rpc/http_server.h"
#include "ethlib/rpc/ipc_server.h"
#include "ethlib/rpc/test_net.h"
#include "ethlib/rpc/test_service.h"
#include "ethlib/rpc/ws_server.h"

namespace eth::rpc {
namespace {
namespace http = boost::beast::http;
using testing::RawHttp;

// Every call builds a separate server, so no test sees another's counters or registrations. It has
// to be a shared_ptr because Server::serve calls shared_from_this when it queues a call on the
// pool.
std::shared_ptr<Server> testServer() {
  auto s = std::make_shared<Server>();
  (void)s->RegisterName("test", testing::NewTestService());
  return s;
}

// The process id keeps parallel test processes apart and the atomic counter keeps calls within one
// process apart. The path is only composed here; the caller removes the file.
std::string socketPath() {
  static std::atomic<int> n{0};
  return (std::filesystem::temp_directory_path() /
          ("orvane-rob-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".ipc")).string();
}

// tcpConnect opens a blocking TCP connection with a receive timeout.
int tcpConnect(const std::string& endpoint, int timeout_ms = 5000) {
  auto [host, port] = testing::SplitHostPort(endpoint);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  // A failed connect closes the descriptor and gives -1, which callers can check with
  // ASSERT_GE(fd, 0).
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  // Milliseconds split into seconds and microseconds: 1500 becomes 1 s and 500000 us. The option
  // is set after connect, so it bounds each recv but not the connecting itself.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  return fd;
}

// closedByPeer waits until the peer closes fd (true) or the receive timeout passes (false).
bool closedByPeer(int fd) {
  char buf[4096];
  for (;;) {
    // Bytes the peer sends before closing, such as an error answer, are read and thrown away. The
    // timeout starts anew with each recv.
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n == 0) return true;
    // A reset counts as a close too. A timed-out recv fails with a different errno and so gives
    // false.
    if (n < 0) return errno == ECONNRESET;
  }
}

// test_echo gives back its params, so a healthy server answers this with the result [1]. The tests
// use it as the probe that an endpoint still works.
const std::string kCall = R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":[1]})";

TEST(Robustness, OversizedInvalidAndDeepBodiesOverHttp) {
  HttpServer server(testServer(), EndpointOptions{});
  auto ep = *server.Start("127.0.0.1", 0);
  // 6291456 bytes must be over the default body limit. This refusal is an HTTP status, while the
  // cases below get status 200 with the JSON-RPC error in the body.
  auto big = RawHttp(ep, http::verb::post, std::string(6 * 1024 * 1024, ' '));
  EXPECT_EQ(big.status, 413);
  struct Case {
    std::string body;
    int code;
  };
  // The first two bodies hold invalid UTF-8: an overlong form and an encoded surrogate. The next
  // two never close their brackets. The fifth is balanced, 100001 levels deep, so only its depth
  // can get it refused. Code 0 marks the case where either a result or an error will do.
  const Case cases[] = {
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"test_echo\",\"params\":[\"\xc0\xaf\"]}", kParseError},
      {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"test_echo\",\"params\":[\"\xed\xa0\x80\"]}", kParseError},
      {std::string(1000000, '['), kParseError},
      {std::string(1000000, '{'), kParseError},
      {"[" + std::string(100000, '[') + "1" + std::string(100000, ']') + "]", kParseError},
      {std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"test_echo\",\"params\":[\"\\ud800\"]}"), 0},
  };
  for (const auto& c : cases) {
    auto r = RawHttp(ep, http::verb::post, c.body);
    ASSERT_EQ(r.status, 200) << c.body.substr(0, 40);
    json j = json::parse(r.body);
    if (c.code) {
      EXPECT_EQ(j["error"]["code"], c.code);
    } else {
      // A lone surrogate escape is accepted by the parser and answered without breaking the writer.
      EXPECT_TRUE(j.contains("result") || j.contains("error"));
    }
  }
  // The same server has to answer an ordinary call after all the bad bodies.
  EXPECT_EQ(json::parse(RawHttp(ep, http::verb::post, kCall).body)["result"], json::array({1}));
}

TEST(Robustness, OversizedAndDeepMessagesOverWebsocketAndIpc) {
  EndpointOptions o;
  // The bound is 1048576 bytes. The string echoed below is 2 << 20 = 2097152 bytes, twice that.
  o.max_message_bytes = 1 << 20;
  WsServer ws(testServer(), o);
  auto ep = *ws.Start("127.0.0.1", 0);
  {
    auto c = *DialWebsocket("ws://" + ep);
    auto r = c->Call("test_echo", json::array({std::string(2 << 20, 'x')}));
    ASSERT_FALSE(r);  // the server drops the connection
    auto d = *DialWebsocket("ws://" + ep);
    // The parsed value is itself the params array, 100 levels deep, and the request object around
    // it adds one. Nesting of this order must still be accepted.
    auto deep = d->Call("test_echo", json::parse(std::string(100, '[') + std::string(100, ']')));
    EXPECT_TRUE(deep);
    // A new client is needed to show that dropping the first one left the listener working.
    auto c2 = *DialWebsocket("ws://" + ep);
    EXPECT_EQ(*c2->Call("test_echo", {1}), json::array({1}));
  }
  IpcServer ipc(testServer(), o);
  auto path = socketPath();
  ASSERT_TRUE(ipc.Start(path));
  {
    // 200000 bytes is well below the 1 MiB bound, so it is the depth that gets this refused. The
    // error must arrive as a line first and the close after it.
    testing::UnixFd fd(path);
    ASSERT_TRUE(fd.Send(std::string(200000, '[')));
    EXPECT_EQ(json::parse(fd.ReadLine())["error"]["code"], kParseError);
    EXPECT_TRUE(fd.AtEof());
  }
  {
    testing::UnixFd fd(path);
    // The string is never closed, so no complete value ever comes out of the stream and the size
    // bound has to end the wait.
    fd.Send("[\"" + std::string(2 << 20, 'a'));  // never ends, over the bound
    EXPECT_EQ(json::parse(fd.ReadLine())["error"]["code"], kParseError);
    EXPECT_TRUE(fd.AtEof());
  }
  {
    // Invalid UTF-8 inside a well-framed value: answered, and the connection stays usable.
    testing::UnixFd fd(path);
    fd.Send("{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"test_echo\",\"params\":[\"\xff\"]}");
    EXPECT_EQ(json::parse(fd.ReadLine())["error"]["code"], kParseError);
    // Sent on the same descriptor as the bad value: the quotes and brackets around the bad byte
    // balance, so the splitter knows where the next value starts.
    fd.Send(kCall);
    EXPECT_EQ(json::parse(fd.ReadLine())["result"], json::array({1}));
  }
  std::filesystem::remove(path);
}

TEST(Robustness, IdleAndHalfOpenConnectionsAreClosed) {
  EndpointOptions o;
  // 200 ms is far below the 5000 ms receive timeout of tcpConnect, so a true from closedByPeer
  // means that the server hung up, not that the client gave up.
  o.idle_timeout = std::chrono::milliseconds(200);
  HttpServer h(testServer(), o);
  WsServer w(testServer(), o);
  auto hep = *h.Start("127.0.0.1", 0);
  auto wep = *w.Start("127.0.0.1", 0);
  for (const auto& ep : {hep, wep}) {
    int silent = tcpConnect(ep);
    // The 27 bytes sent on this one stop in the middle of a header name, so the request head is
    // never complete. A WebsSocket handshake is an HTTP request as well, so the same bytes suit
    // both endpoints.
    int partial = tcpConnect(ep);
    ASSERT_GE(silent, 0);
    ::send(partial, "POST / HTTP/1.1\r\nContent-Le", 27, MSG_NOSIGNAL);
    // Meanwhile the endpoint serves others.
    if (ep == hep) {
      EXPECT_EQ(RawHttp(ep, http::verb::post, kCall).status, 200);
    } else {
      EXPECT_TRUE((*DialWebsocket("ws://" + ep))->Call("test_echo"));
    }
    EXPECT_TRUE(closedByPeer(silent));
    EXPECT_TRUE(closedByPeer(partial));
    ::close(silent);
    ::close(partial);
  }
}

TEST(Robustness, ConnectionLimitRefusesTheExtraPeer) {
  EndpointOptions o;
  o.max_connections = 3;
  HttpServer h(testServer(), o);
  auto ep = *h.Start("127.0.0.1", 0);
  int held[3];
  for (int& fd : held) fd = tcpConnect(ep);
  // connect() can return while the connection still waits in the listen queue. The pause gives the
  // server time to accept and count the three held peers before the fourth arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int extra = tcpConnect(ep);
  EXPECT_TRUE(closedByPeer(extra));
  ::close(extra);
  ::close(held[0]);
  bool served = false;
  // The server frees the slot of held[0] only once it notices the close, so the call is retried,
  // up to 100 times with 10 ms between tries.
  for (int i = 0; i < 100 && !served; ++i) {
    served = RawHttp(ep, http::verb::post, kCall).status == 200;
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(served);
  ::close(held[1]);
  ::close(held[2]);
}

TEST(Robustness, ThousandConcurrentHttpClients) {
  rlimit rl{};
  ::getrlimit(RLIMIT_NOFILE, &rl);
  // Both ends of each connection live in this process, so 1000 clients take 2000 descriptors, and
  // 2200 leaves some room. A soft limit of 1024 is raised to 4096, or to the hard limit if that is
  // lower. With a hard limit below 2200 nothing is changed.
  if (rl.rlim_cur < 2200 && rl.rlim_max >= 2200) {
    rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
  HttpServer h(testServer(), EndpointOptions{});
  auto ep = *h.Start("127.0.0.1", 0);
  constexpr int kClients = 1000;
  std::vector<int> fds;
  for (int i = 0; i < kClients; ++i) {
    // The longer timeout of 20 s allows for the last clients waiting while the server works
    // through the others.
    int fd = tcpConnect(ep, 20000);
    ASSERT_GE(fd, 0) << "client " << i;
    fds.push_back(fd);
  }
  // Every client has a request in flight before any answer is read.
  for (int i = 0; i < kClients; ++i) {
    // The client's index is both the id and the echoed value, so an answer can be matched to its
    // connection.
    std::string body = R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"test_echo","params":[)" +
                       std::to_string(i) + "]}";
    std::string req = "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body;
    ASSERT_EQ(::send(fds[i], req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  }
  int answered = 0;
  for (int i = 0; i < kClients; ++i) {
    std::string got;
    char buf[2048];
    // An answer may arrive in several pieces. Reading goes on until the result member has been
    // seen and the last byte is a closing brace. The find comes first, so back() is not called on
    // an empty string.
    while (got.find("\"result\"") == std::string::npos || got.back() != '}') {
      ssize_t n = ::recv(fds[i], buf, sizeof(buf), 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    // The comma matters: without it, client 1 would also accept an answer with id 10. Clients that
    // timed out or were cut off fail this test and are not counted.
    if (got.find("\"id\":" + std::to_string(i) + ",") != std::string::npos) answered++;
    ::close(fds[i]);
  }
  EXPECT_EQ(answered, kClients);
}

TEST(Robustness, PeerThatStopsReadingIsDropped) {
  EndpointOptions o;
  // Once the peer stops reading, the answers waiting for it may take up 64 KiB at the server.
  o.max_outbound_bytes = 64 * 1024;
  WsServer w(testServer(), o);
  auto ep = *w.Start("127.0.0.1", 0);
  // A raw client subscribes to 10000 notifications and never reads them.
  boost::asio::io_context ioc;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws(ioc);
  auto [host, port] = testing::SplitHostPort(ep);
  boost::beast::get_lowest_layer(ws).connect(boost::asio::ip::tcp::resolver(ioc).resolve(host, port));
  // A small receive buffer keeps the kernel from soaking up the notifications on the client side,
  // so they pile up at the server. The count asked for below, 0x2710, is 10000.
  boost::asio::socket_base::receive_buffer_size small(4096);
  boost::beast::get_lowest_layer(ws).socket().set_option(small);
  ws.handshake(host, "/");
  ws.write(boost::asio::buffer(std::string(R"({"jsonrpc":"2.0","id":1,"method":"test_subscribe","params":["counter","0x2710"]})")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The server still serves everyone else.
  EXPECT_EQ(*(*DialWebsocket("ws://" + ep))->Call("test_echo", {1}), json::array({1}));
  // Draining now ends in a closed connection, not in all 10000 notifications.
  boost::beast::flat_buffer buf;
  int received = 0;
  boost::beast::error_code ec;
  // A peer that was not dropped would get 10001 messages, the subscribe answer and 10000
  // notifications. The loop therefore ends either with all of them or with the read error that the
  // test wants.
  while (!ec && received < 10001) {
    ws.read(buf, ec);
    buf.consume(buf.size());
    if (!ec) received++;
  }
  EXPECT_TRUE(ec);
  EXPECT_LT(received, 10001);
}

// Randomized requests: mutations of valid requests must always get a well-formed answer.
TEST(Robustness, RandomizedRequestsAlwaysGetWellFormedAnswers) {
  auto server = testServer();
  struct PlainConn : Conn {};
  // One connection serves all rounds. Server::serve gives its in-flight slot back before it
  // replies, so the rounds don't add up to the limit.
  auto conn = std::make_shared<PlainConn>();
  // The seeds cover a plain call, a string id, a batch with a notification in it, and nested
  // params with escapes, so that edits hit different paths of the parser and the dispatch.
  const std::vector<std::string> seeds = {
      kCall,
      R"({"jsonrpc":"2.0","id":"x","method":"test_add","params":["0x1","0xff"]})",
      R"([{"jsonrpc":"2.0","id":1,"method":"test_fail"},{"jsonrpc":"2.0","method":"test_note"}])",
      R"({"jsonrpc":"2.0","id":2,"method":"test_echo","params":{"a":[1,2,{"b":"\u00e9\\\"]"}]}})",
  };
  const std::string alphabet = "{}[]\":,\\ 0x1aZ_\xff\xc3\xa9\n";
  // The fixed seed repeats the same requests on every run, so a failure can be reproduced.
  std::mt19937 rng(20261216);
  auto wellFormed = [](const json& r) {
    if (!r.is_object() || r["jsonrpc"] != "2.0" || !r.contains("id")) return false;
    // On two bools != means exactly one: an answer with both members or with neither is malformed.
    return r.contains("result") != r.contains("error");
  };
  for (int i = 0; i < 4000; ++i) {
    std::string s = seeds[rng() % seeds.size()];
    int edits = 1 + rng() % 6;
    // Erasing and truncating can leave nothing, and rng() % 0 is undefined, so the edits stop at
    // an empty string. That empty text is still sent.
    for (int e = 0; e < edits && !s.empty(); ++e) {
      size_t at = rng() % s.size();
      switch (rng() % 4) {
        case 0: s[at] = alphabet[rng() % alphabet.size()]; break;
        case 1: s.insert(at, 1, alphabet[rng() % alphabet.size()]); break;
        case 2: s.erase(at, 1 + rng() % 3); break;
        case 3: s = s.substr(0, at); break;
      }
    }
    std::promise<json> p;
    server->ServeText(conn, s, [&p](json r) { p.set_value(std::move(r)); });
    // Waits for the answer, whether it was given on this thread or comes from the pool.
    json r = p.get_future().get();
    if (r.is_null()) continue;  // only notifications
    if (r.is_array()) {
      for (const auto& e : r) ASSERT_TRUE(wellFormed(e)) << s << " -> " << r.dump();
    } else {
      ASSERT_TRUE(wellFormed(r)) << s << " -> " << r.dump();
    }
    // The answer always serialises, whatever bytes the request carried.
    EXPECT_FALSE(Dump(r).empty());
  }
}

// The stream splitter returns exactly the values that were sent, however the bytes are chunked.
TEST(Robustness, RandomizedStreamSplitting) {
  std::mt19937 rng(7);
  // A std::function, because a lambda held in an auto variable could not call itself by name.
  std::function<json(int)> randomValue = [&](int depth) -> json {
    // Below depth 4 only the three scalar cases can be drawn, which ends the recursion. Values
    // start at depth 1, so the deepest scalars sit at depth 5.
    switch (depth > 4 ? rng() % 3 : rng() % 5) {
      case 0: return json(static_cast<int>(rng() % 1000));
      case 1: {
        std::string s;
        // Brackets, quotes and backslashes inside strings would mislead a splitter that counts
        // brackets without tracking strings and escapes.
        const std::vector<std::string> pieces = {"a", "{", "}", "[", "]", "\"", "\\", "/", "\n", "\u00e9", " "};
        for (int i = rng() % 8; i > 0; --i) s += pieces[rng() % pieces.size()];
        return json(s);
      }
      case 2: return json(rng() % 2 == 0);
      case 3: {
        json a = json::array();
        for (int i = rng() % 4; i > 0; --i) a.push_back(randomValue(depth + 1));
        return a;
      }
      default: {
        json o = json::object();
        // Keys look like "k3}", which puts a brace inside a key as well. A key drawn twice
        // overwrites the earlier member.
        for (int i = rng() % 4; i > 0; --i) o["k" + std::to_string(rng() % 10) + "}"] = randomValue(depth + 1);
        return o;
      }
    }
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<json> sent;
    std::string stream;
    for (int i = 1 + rng() % 5; i > 0; --i) {
      // The top level is an array or an object, since a bare number has no closing mark: 12
      // followed by 3 would read as 123.
      json v = rng() % 2 ? json::array({randomValue(1)}) : json{{"v", randomValue(1)}};
      sent.push_back(v);
      // Zero to two separators follow each value, so neighbours may touch, as in []{}.
      stream += v.dump() + std::string(rng() % 3, rng() % 2 ? '\n' : ' ');
    }
    JsonStreamSplitter splitter;
    std::vector<json> got;
    for (size_t at = 0; at < stream.size();) {
      // Pieces of 1 to 16 bytes can cut a value, an escape or a multi-byte character anywhere.
      // substr shortens the last one.
      size_t n = 1 + rng() % 16;
      auto values = splitter.Feed(std::string_view(stream).substr(at, n));
      ASSERT_TRUE(values) << stream;
      for (auto& v : *values) got.push_back(json::parse(v));
      at += n;
    }
    ASSERT_EQ(got, sent) << stream;
    // Trailing separators must not count as the start of another value.
    EXPECT_FALSE(splitter.Pending());
  }
}

}  // namespace
}  // namespace eth::rpc
