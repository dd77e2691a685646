// Every transport over real loopback sockets: the same calls must behave the same on each.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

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

// The process id and the running counter make each name unique, so test processes running side by
// side and several Endpoints in one process never bind the same socket path.
std::string tempSocketPath(const std::string& tag) {
  static std::atomic<int> n{0};
  return (std::filesystem::temp_directory_path() /
          ("orvane-rpc-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(n++) + ".ipc"))
      .string();
}

// Endpoints starts all three network endpoints, each over its own server with the test service.
struct Endpoints {
  // Default member initializers run before this body, so gate and notes already exist when make()
  // hands them to the services. Registering under "test" is what puts the "test_" prefix on the
  // method names that the tests call. All three servers share the one gate and the one counter,
  // whichever transport a call came through.
  explicit Endpoints(EndpointOptions options = {}) {
    auto make = [this] {
      auto s = std::make_shared<Server>();
      (void)s->RegisterName("test", testing::NewTestService(gate, notes));
      return s;
    };
    http = std::make_unique<HttpServer>(make(), options);
    ws = std::make_unique<WsServer>(make(), options);
    ipc = std::make_unique<IpcServer>(make(), options);
    // Port 0 lets the system pick a free port. Start returns the address really bound, and that is
    // what the tests dial.
    http_ep = *http->Start("127.0.0.1", 0);
    ws_ep = *ws->Start("127.0.0.1", 0);
    ipc_path = tempSocketPath("t");
    auto st = ipc->Start(ipc_path);
    EXPECT_TRUE(st) << st.error().message;
  }
  // The result starts out as an error, so a kind that matches no branch fails the expectation
  // instead of going unnoticed. Callers get nullptr after a failed dial and must check it before
  // use. The options apply to http and ws only, since DialIPC is given just the path.
  std::shared_ptr<Client> Dial(const std::string& kind, DialOptions o = {}) {
    Result<std::shared_ptr<Client>> c = Err("unknown");
    if (kind == "http") c = DialHTTP("http://" + http_ep, o);
    if (kind == "ws") c = DialWebsocket("ws://" + ws_ep, o);
    if (kind == "ipc") c = DialIPC(ipc_path);
    EXPECT_TRUE(c) << c.error().message;
    return c ? *c : nullptr;
  }
  std::shared_ptr<testing::Gate> gate = std::make_shared<testing::Gate>();
  std::shared_ptr<std::atomic<int>> notes = std::make_shared<std::atomic<int>>(0);
  std::unique_ptr<HttpServer> http;
  std::unique_ptr<WsServer> ws;
  std::unique_ptr<IpcServer> ipc;
  std::string http_ep, ws_ep, ipc_path;
};

// The fixture is built anew for each test and each parameter, so gate, counter and sockets are
// never carried over from one case to the next.
class EachTransport : public ::testing::TestWithParam<std::string> {
 protected:
  Endpoints eps_;
};

TEST_P(EachTransport, SingleBatchNotificationAndErrors) {
  auto c = eps_.Dial(GetParam());
  ASSERT_TRUE(c);
  // Quantities are hex strings: 0xa + 0x5 is 10 + 5 = 15, which comes back as "0xf".
  EXPECT_EQ(*c->Call("test_add", json::array({"0xa", "0x5"})), "0xf");
  auto missing = c->Call("test_nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), RpcError(kMethodNotFound, "the method test_nope does not exist/is not available"));
  EXPECT_EQ(c->Call("test_fail").error(), RpcError(3, "execution reverted", json("0x01")));
  // The unknown method in the middle must fail alone: the batch as a whole succeeds, and each
  // answer sits at the index of its request, here echo at 0, the error at 1 and 1 + 1 = "0x2" at
  // 2.
  auto batch = c->BatchCall({{"test_echo", {"x"}}, {"test_nope"}, {"test_add", {"0x1", "0x1"}}});
  ASSERT_TRUE(batch) << batch.error().message;
  ASSERT_EQ(batch->size(), 3u);
  EXPECT_EQ(*(*batch)[0], json::array({"x"}));
  EXPECT_EQ((*batch)[1].error().code, kMethodNotFound);
  EXPECT_EQ(*(*batch)[2], "0x2");
  // A notification has no reply, so success here does not show that the handler ran. The shared
  // counter shows it, polled for up to 500 times 2 ms, about one second.
  ASSERT_TRUE(c->Notify("test_note"));
  // Calls of one connection may overlap, so wait for the notification to have run.
  for (int i = 0; i < 500 && eps_.notes->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(eps_.notes->load(), 1);
  // Unicode and large values survive the round trip.
  std::string big(1 << 20, 'z');
  // The three characters take two, three and four bytes in UTF-8, and the second string is
  // 1,048,576 bytes long, so this covers multi-byte text as well as a message far larger than a
  // single socket read is likely to return.
  auto echoed = c->Call("test_echo", json::array({"\u00e9\u4e2d\U0001F600", big}));
  ASSERT_TRUE(echoed) << echoed.error().message;
  EXPECT_EQ((*echoed)[0], "\u00e9\u4e2d\U0001F600");
  EXPECT_EQ((*echoed)[1].get<std::string>().size(), big.size());
}

// Parks one call on the gate and checks that calls on a second connection, and where the transport
// allows it on the same connection, still finish. The call runs through std::async because Call
// blocks its caller until the reply is there. Waiting for gate->waiting to leave zero makes sure
// the handler has been entered before the other calls are made.
TEST_P(EachTransport, SlowCallDoesNotBlockTheConnectionOrOthers) {
  auto c = eps_.Dial(GetParam());
  auto other = eps_.Dial(GetParam());
  auto slow = std::async(std::launch::async, [&] { return c->Call("test_block"); });
  while (eps_.gate->waiting.load() == 0) std::this_thread::yield();
  EXPECT_EQ(*other->Call("test_echo", {1}), json::array({1}));
  if (GetParam() != "http") {  // HTTP/1.1 answers one request per connection at a time
    EXPECT_EQ(*c->Call("test_echo", {2}), json::array({2}));
  }
  // This must come before slow.get(), which would otherwise wait forever on a handler that is
  // still blocked.
  eps_.gate->Open();
  EXPECT_EQ(*slow.get(), "released");
}

INSTANTIATE_TEST_SUITE_P(Transports, EachTransport, ::testing::Values("http", "ws", "ipc"));

class Subscriptions : public ::testing::TestWithParam<std::string> {
 protected:
  Endpoints eps_;
};

// The counter subscription sends all its numbers from inside the subscribe handler, before the
// client knows the subscription id. A server that let them overtake the reply, or a client that
// dropped early ones, would leave fewer than 1000 entries or the wrong order.
TEST_P(Subscriptions, NotificationsArriveInOrderAfterTheIdAndStopOnUnsubscribe) {
  auto c = eps_.Dial(GetParam());
  std::mutex mu;
  std::vector<json> got;
  std::promise<void> done;
  // 0x3e8 is 1000, so the values run from 0 to 999. The promise is fulfilled exactly once, by the
  // callback that brings the size to 1000.
  auto sub = c->Subscribe("test", json::array({"counter", "0x3e8"}), [&](const json& r) {
    std::lock_guard lock(mu);
    got.push_back(r);
    if (got.size() == 1000) done.set_value();
  });
  ASSERT_TRUE(sub) << sub.error().message;
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Reading got without the mutex is fine here, because the future became ready only after the
  // last push and 1000 values are all that the counter sends.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[i], i);

  std::atomic<int> ticks{0};
  auto ticker = c->Subscribe("test", json::array({"ticker"}), [&](const json&) { ticks++; });
  ASSERT_TRUE(ticker);
  while (ticks.load() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE((*ticker)->Unsubscribe());
  int after = ticks.load();
  // The server ticks about every 2 ms, so 30 ms would bring over ten more callbacks if the
  // subscription were still live. The echo afterwards shows that unsubscribing leaves the
  // connection itself usable.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(ticks.load(), after);
  EXPECT_EQ(*c->Call("test_echo", {1}), json::array({1}));
}

// HTTP is left out because that endpoint refuses subscriptions, which the next test checks.
INSTANTIATE_TEST_SUITE_P(Streams, Subscriptions, ::testing::Values("ws", "ipc"));

// Raw requests are used because the checks concern HTTP status codes and bodies. Faults in the
// HTTP request get a 4xx status, while faults in the JSON-RPC message come back as an error object
// under status 200.
TEST(HttpEndpoint, RefusesSubscriptionsAndNonJsonRequests) {
  Endpoints eps;
  auto sub = RawHttp(eps.http_ep, http::verb::post,
                     R"({"jsonrpc":"2.0","id":1,"method":"test_subscribe","params":["counter","0x1"]})");
  EXPECT_EQ(json::parse(sub.body)["error"]["message"], "notifications not supported");
  // The map passed here replaces the default headers of RawHttp, so text/plain is the only content
  // type sent.
  EXPECT_EQ(RawHttp(eps.http_ep, http::verb::post, "{}", {{"Content-Type", "text/plain"}}).status, 415);
  EXPECT_EQ(RawHttp(eps.http_ep, http::verb::put, "{}").status, 405);
  EXPECT_EQ(RawHttp(eps.http_ep, http::verb::get, "").status, 200);
  auto parse = RawHttp(eps.http_ep, http::verb::post, "{\"jsonrpc\":");
  EXPECT_EQ(parse.status, 200);
  EXPECT_EQ(json::parse(parse.body)["error"]["code"], kParseError);
  // A batch of notifications has nothing to answer: an empty body.
  auto notes = RawHttp(eps.http_ep, http::verb::post, R"([{"jsonrpc":"2.0","method":"test_note"}])");
  EXPECT_EQ(notes.status, 200);
  EXPECT_EQ(notes.body, "");
}

TEST(HttpEndpoint, KeepsTheConnectionAlive) {
  Endpoints eps;
  boost::asio::io_context ioc;
  boost::beast::tcp_stream stream(ioc);
  auto [host, port] = testing::SplitHostPort(eps.http_ep);
  stream.connect(boost::asio::ip::tcp::resolver(ioc).resolve(host, port));
  // All rounds share one stream, and these overloads of write and read throw on error, so a server
  // that closed after the first answer would fail the test in the second round.
  for (int i = 0; i < 3; ++i) {
    http::request<http::string_body> req{http::verb::post, "/", 11};
    req.set(http::field::content_type, "application/json");
    req.body() = R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":[1]})";
    req.prepare_payload();
    http::write(stream, req);
    boost::beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    EXPECT_TRUE(res.keep_alive());
    EXPECT_EQ(json::parse(res.body())["result"], json::array({1}));
  }
}

// Origins are compared without regard to case, and the answer repeats the origin as the client
// spelled it rather than as it was configured. A refused origin gets 403 for the call and for the
// preflight alike.
TEST(HttpEndpoint, CorsAllowsListedOriginsAndRefusesOthers) {
  EndpointOptions o;
  o.origins = {"https://wallet.example"};
  Endpoints eps(o);
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"test_echo"})";
  auto ok = RawHttp(eps.http_ep, http::verb::post, call,
                    {{"Content-Type", "application/json"}, {"Origin", "https://WALLET.example"}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.headers["Access-Control-Allow-Origin"], "https://WALLET.example");
  auto bad = RawHttp(eps.http_ep, http::verb::post, call,
                     {{"Content-Type", "application/json"}, {"Origin", "https://evil.example"}});
  EXPECT_EQ(bad.status, 403);
  // The check uses count because operator[] on the map would insert an empty value and hide the
  // difference between a missing and an empty header.
  EXPECT_EQ(bad.headers.count("Access-Control-Allow-Origin"), 0u);
  // A browser sends this preflight before the real request. The 204 answer has to name the origin
  // and repeat the requested header for the browser to go on.
  auto pre = RawHttp(eps.http_ep, http::verb::options, "",
                     {{"Origin", "https://wallet.example"}, {"Access-Control-Request-Method", "POST"},
                      {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(pre.status, 204);
  EXPECT_EQ(pre.headers["Access-Control-Allow-Origin"], "https://wallet.example");
  EXPECT_EQ(pre.headers["Access-Control-Allow-Headers"], "content-type");
  EXPECT_EQ(RawHttp(eps.http_ep, http::verb::options, "", {{"Origin", "https://evil.example"}}).status, 403);
  // Without an Origin header (not a browser) the call is served.
  EXPECT_EQ(RawHttp(eps.http_ep, http::verb::post, call).status, 200);

  Endpoints open(EndpointOptions{.origins = {"*"}});
  EXPECT_EQ(RawHttp(open.http_ep, http::verb::post, call,
                    {{"Content-Type", "application/json"}, {"Origin", "https://any.example"}}).status, 200);
}

TEST(WsEndpoint, OriginCheckAtHandshake) {
  EndpointOptions o;
  o.origins = {"http://dapp.local"};
  Endpoints eps(o);
  auto refused = DialWebsocket("ws://" + eps.ws_ep, {.headers = {{"Origin", "http://evil.local"}}});
  ASSERT_FALSE(refused);
  // The client reports only the error text of the WebSocket library. The raw request that follows
  // repeats the handshake by hand to see the 403 status itself.
  EXPECT_NE(refused.error().message.find("declined"), std::string::npos) << refused.error().message;
  auto raw = RawHttp(eps.ws_ep, http::verb::get, "",
                     {{"Connection", "Upgrade"}, {"Upgrade", "websocket"}, {"Sec-WebSocket-Version", "13"},
                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}, {"Origin", "http://evil.local"}});
  EXPECT_EQ(raw.status, 403);
  auto ok = DialWebsocket("ws://" + eps.ws_ep, {.headers = {{"Origin", "http://dapp.local"}}});
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(*(*ok)->Call("test_echo", {1}), json::array({1}));
  auto no_origin = DialWebsocket("ws://" + eps.ws_ep);
  ASSERT_TRUE(no_origin);
  // A plain HTTP request on the WebSocket port is refused, not served.
  EXPECT_EQ(RawHttp(eps.ws_ep, http::verb::get, "").status, 400);
}

TEST(IpcEndpoint, SocketIsOwnerOnlyAndStreamsValuesBothWays) {
  Endpoints eps;
  struct stat st;
  // lstat does not follow links, so type and mode are those of the entry at the path itself.
  ASSERT_EQ(::lstat(eps.ipc_path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Two requests in one write, the second split across writes, no separators.
  testing::UnixFd fd(eps.ipc_path);
  // The server has to find the end of each value from the JSON alone. The first write ends in the
  // middle of the second request, and the pause gives the server time to read that fragment by
  // itself.
  ASSERT_TRUE(fd.Send(R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":["a"]}{"jsonrpc":"2.0","id":2,)"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(fd.Send(R"("method":"test_echo","params":["b"]})"));
  std::map<int, json> got;
  for (int i = 0; i < 2; ++i) {
    json r = json::parse(fd.ReadLine());
    // Replies are stored by id because the two calls may finish in either order.
    got[r["id"].get<int>()] = r["result"];
  }
  EXPECT_EQ(got[1], json::array({"a"}));
  EXPECT_EQ(got[2], json::array({"b"}));
  // Garbage between values is answered with a parse error, then the connection closes.
  ASSERT_TRUE(fd.Send("nonsense"));
  EXPECT_EQ(json::parse(fd.ReadLine())["error"]["code"], kParseError);
  EXPECT_TRUE(fd.AtEof());
}

// Walks one path through three states: held by a running server, left behind as a dead socket
// file, and taken by a regular file. Only the dead socket may be replaced.
TEST(IpcEndpoint, ReplacesAStaleSocketButNoOtherFile) {
  auto path = tempSocketPath("stale");
  {
    auto s = std::make_shared<Server>();
    ASSERT_TRUE(s->RegisterName("test", testing::NewTestService()));
    IpcServer first(s);
    ASSERT_TRUE(first.Start(path));
    IpcServer second(std::make_shared<Server>());
    auto busy = second.Start(path);
    ASSERT_FALSE(busy);
    EXPECT_NE(busy.error().message.find("already in use"), std::string::npos);
  }
  {
    // Leave a stale socket file: bind a socket and close it without unlinking.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    // bind fails if the path exists, so this also shows that the servers of the block above left
    // no socket file behind.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(fd);
    auto s = std::make_shared<Server>();
    ASSERT_TRUE(s->RegisterName("test", testing::NewTestService()));
    IpcServer third(s);
    ASSERT_TRUE(third.Start(path));
    auto c = DialIPC(path);
    ASSERT_TRUE(c);
    EXPECT_EQ(*(*c)->Call("test_echo", {1}), json::array({1}));
  }
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the server tries the path.
  std::ofstream(path) << "precious";
  IpcServer fourth(std::make_shared<Server>());
  EXPECT_FALSE(fourth.Start(path));
  std::ifstream in(path);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "precious");
  std::filesystem::remove(path);
  // The path is 205 bytes long, more than sun_path can hold (108 bytes on Linux), so Start must
  // report an error rather than bind a truncated name.
  EXPECT_FALSE(IpcServer(std::make_shared<Server>()).Start("/tmp/" + std::string(200, 'x')));
}

}  // namespace
}  // namespace eth::rpc

namespace eth::rpc {
namespace {

TEST(DialByAddress, PicksTheTransportFromTheAddress) {
  Endpoints eps;
  for (const auto& address : {"http://" + eps.http_ep, "ws://" + eps.ws_ep, eps.ipc_path}) {
    auto c = Dial(address);
    ASSERT_TRUE(c) << address << ": " << c.error().message;
    EXPECT_EQ(*(*c)->Call("test_echo", {1}), json::array({1})) << address;
  }
  EXPECT_FALSE(Dial("ftp://127.0.0.1:1"));
  EXPECT_FALSE(Dial("/nonexistent/orvane.ipc"));
  // Dialing HTTP succeeds with no server listening, since no connection is made yet. The failure
  // appears at the first Call, whereas the IPC dial above fails at once.
  EXPECT_FALSE(Dial("http://127.0.0.1:1")->get()->Call("test_echo"));
}

TEST(DialHTTP, AnswerDeclaringMoreThanTheLimitIsAnError) {
  // One connection: read the request's header, send an answer whose declared body could never
  // be held, then close.
  boost::asio::io_context io;
  // The acceptor is already listening once constructed, so the client can connect even before the
  // peer thread reaches accept().
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::address_v4::loopback(), 0});
  const auto port = acceptor.local_endpoint().port();
  std::thread peer([&] {
    auto conn = acceptor.accept();
    boost::asio::streambuf request;
    // Errors go into ec because the client may drop the connection early, and an exception leaving
    // the thread function would end the whole test process.
    boost::system::error_code ec;
    boost::asio::read_until(conn, request, "\r\n\r\n", ec);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 733333333333338\r\n\r\n{}";
    boost::asio::write(conn, boost::asio::buffer(answer), ec);
  });
  auto client = DialHTTP("http://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(client);
  auto r = (*client)->Call("test_echo", {1});
  // The join comes before the assertions, since a failed ASSERT returns at once and destroying a
  // thread that is still joinable terminates the process.
  peer.join();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("body limit"), std::string::npos) << r.error().message;
}

}  // namespace
}  // namespace eth::rpc
