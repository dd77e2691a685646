// The server core through its message entry and the in-process client.

#include <gtest/gtest.h>

#include <future>

#include "ethlib/rpc/client.h"
#include "ethlib/rpc/server.h"
#include "ethlib/rpc/test_service.h"

namespace eth::rpc {
namespace {

// Drives a Server through ServeText, ServeWire and the in-process client, mostly against the test
// service registered under the name "test". Replies arrive through callbacks, so the helpers park
// them in a promise and block until it is filled. The fixture shares two objects with that
// service: a gate that keeps a call waiting until the test opens it, and a counter that shows
// whether notifications ran. PlainConn overrides nothing, so requests sent on it see the default
// behaviour of Conn.
struct PlainConn : Conn {};

class ServerCore : public ::testing::Test {
 protected:
  // The member initialisers have already built gate_ and notes_ by now, so the service shares the
  // very objects the tests inspect. A failed assertion here keeps the test body from running.
  void SetUp() override {
    server_ = std::make_shared<Server>();
    ASSERT_TRUE(server_->RegisterName("test", testing::NewTestService(gate_, notes_)));
  }
  // serve sends text on a connection without subscriptions and waits for the reply.
  json serve(const std::string& text) {
    // The callback holds a reference to this local promise, so the function must not return before
    // get() has the reply. For a notification the callback still runs, with a null value.
    std::promise<json> p;
    server_->ServeText(std::make_shared<PlainConn>(), text, [&p](json r) { p.set_value(std::move(r)); });
    return p.get_future().get();
  }
  std::shared_ptr<Server> server_;
  std::shared_ptr<testing::Gate> gate_ = std::make_shared<testing::Gate>();
  std::shared_ptr<std::atomic<int>> notes_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(ServerCore, AnswersEachKindOfMalformedRequestWithItsCode) {
  struct Case {
    const char* request;
    int code;
    // The id expected back. It is null when the text does not parse, or when the id is an object
    // or array; a string or number id is echoed even if the rest of the request is invalid.
    json id;
  };
  // Some rows differ from a valid call in one detail. "0x01" has a leading zero, "1" lacks the
  // prefix, and "0x10000000000000000" is 2^64, one more than 64 bits can hold. The bytes c3 28 are
  // not UTF-8, since 28 cannot continue a sequence begun by c3. An empty batch gets a single error
  // object, not an empty array.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"test_nope"})", kMethodNotFound, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":"nope"})", kMethodNotFound, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_"})", kMethodNotFound, 1},
      {R"({"jsonrpc":"2.0","id":"a","method":"_echo"})", kMethodNotFound, "a"},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_echo")", kParseError, nullptr},
      {"", kParseError, nullptr},
      {"\"\xff\xfe\"", kParseError, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":["\u00e9)" "\xc3\x28" R"("]})", kParseError, nullptr},
      {"1", kInvalidRequest, nullptr},
      {R"("text")", kInvalidRequest, nullptr},
      {R"({"id":1,"method":"test_echo"})", kInvalidRequest, 1},
      {R"({"jsonrpc":"1.0","id":1,"method":"test_echo"})", kInvalidRequest, 1},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"test_echo"})", kInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":[1],"method":"test_echo"})", kInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":7})", kInvalidRequest, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":"x"})", kInvalidParams, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_add","params":["0x01","0x2"]})", kInvalidParams, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_add","params":["1","0x2"]})", kInvalidParams, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_add","params":["0x10000000000000000","0x2"]})", kInvalidParams, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_crash"})", kInternalError, 1},
      {"[]", kInvalidRequest, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":"test_subscribe","params":["counter","0x1"]})", kMethodNotFound, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    json r = serve(c.request);
    // A fatal check, because indexing an array or a string by key below would throw instead of
    // reporting the failing case.
    ASSERT_TRUE(r.is_object()) << r.dump();
    EXPECT_EQ(r["jsonrpc"], "2.0");
    EXPECT_EQ(r["error"]["code"], c.code) << r.dump();
    EXPECT_EQ(r["id"], c.id);
    // An answer holds either an error or a result, not both.
    EXPECT_FALSE(r.contains("result"));
  }
}

// Nothing is registered under "admin", so here the namespace itself is unknown; the message still
// quotes the full name as it was sent.
TEST_F(ServerCore, MethodNotFoundCarriesTheMethodName) {
  json r = serve(R"({"jsonrpc":"2.0","id":7,"method":"admin_peers"})");
  EXPECT_EQ(r["error"]["message"], "the method admin_peers does not exist/is not available");
}

TEST_F(ServerCore, ErrorDataAndIdsComeBackUnchanged) {
  json r = serve(R"({"jsonrpc":"2.0","id":"abc","method":"test_fail"})");
  // Both sides are compared as parsed values, so the order of keys in the answer does not matter.
  EXPECT_EQ(r, json::parse(R"({"jsonrpc":"2.0","id":"abc","error":{"code":3,"message":"execution reverted","data":"0x01"}})"));
  // An id that is present but null still marks a call that wants an answer; only a request without
  // an id is a notification. The sum 0x0 + 0xff gives 0xff.
  r = serve(R"({"jsonrpc":"2.0","id":null,"method":"test_add","params":["0x0","0xff"]})");
  EXPECT_EQ(r, json::parse(R"({"jsonrpc":"2.0","id":null,"result":"0xff"})"));
  r = serve(R"({"jsonrpc":"2.0","id":1.5,"method":"test_echo"})");
  EXPECT_EQ(r["result"], json::array());  // absent params are an empty list
}

TEST_F(ServerCore, BatchAnswersCallsInOrderAndSkipsNotifications) {
  json r = serve(R"([
    {"jsonrpc":"2.0","id":1,"method":"test_add","params":["0x1","0x2"]},
    {"jsonrpc":"2.0","method":"test_note"},
    5,
    {"jsonrpc":"2.0","id":2,"method":"test_missing"}
  ])");
  ASSERT_TRUE(r.is_array()) << r.dump();
  // Four entries give three answers. The notification is left out, so r[1] belongs to the bare 5,
  // which gets an error although it has no id, and r[2] belongs to the call with id 2.
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["result"], "0x3");
  EXPECT_EQ(r[1]["error"]["code"], kInvalidRequest);
  EXPECT_EQ(r[2]["error"]["code"], kMethodNotFound);
  // The notification in the batch did run, even though nothing in the reply shows it.
  EXPECT_EQ(notes_->load(), 1);
}

TEST_F(ServerCore, NotificationsRunButAreNotAnswered) {
  EXPECT_TRUE(serve(R"({"jsonrpc":"2.0","method":"test_note"})").is_null());
  // A batch made up of notifications gives no reply at all, not an empty array, and the unknown
  // method is not reported either.
  EXPECT_TRUE(serve(R"([{"jsonrpc":"2.0","method":"test_note"},{"jsonrpc":"2.0","method":"test_nope"}])").is_null());
  // One run comes from the single request and one from the batch; test_nope adds nothing.
  EXPECT_EQ(notes_->load(), 2);
}

TEST_F(ServerCore, BoundsBatchSizeAndNesting) {
  json batch = json::array();
  for (int i = 0; i < 1001; ++i) batch.push_back({{"jsonrpc", "2.0"}, {"id", i}, {"method", "test_echo"}});
  // With 1001 entries the batch is refused as a whole: the reply is one error object rather than
  // an array of 1001 answers.
  EXPECT_EQ(serve(batch.dump())["error"]["code"], kInvalidRequest);
  // The 200 brackets are balanced, so the text is well-formed JSON and depth alone is the cause of
  // the parse error.
  std::string deep = R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":)" + std::string(200, '[') +
                     std::string(200, ']') + "}";
  EXPECT_EQ(serve(deep)["error"]["code"], kParseError);
  // Brackets inside strings are text, not nesting.
  std::string flat = R"({"jsonrpc":"2.0","id":1,"method":"test_echo","params":[")" + std::string(500, '[') + "\"]}";
  EXPECT_EQ(serve(flat)["result"][0], std::string(500, '['));
}

TEST_F(ServerCore, SlowCallDoesNotHoldUpOthers) {
  auto client = DialInProc(server_);
  // The async policy is needed: a deferred task would not start before get(), and the loop below
  // would spin forever waiting for the call to reach the gate.
  auto slow = std::async(std::launch::async, [&] { return client->Call("test_block"); });
  while (gate_->waiting.load() == 0) std::this_thread::yield();
  // Many calls complete while the slow one is still waiting.
  for (int i = 0; i < 50; ++i) {
    auto r = client->Call("test_echo", json::array({i}));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)[0], i);
  }
  // A wait of zero only polls. The timeout shows that the slow call was still blocked after all 50
  // echoes had finished.
  EXPECT_EQ(slow.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  // The gate must open before slow.get(), or the test would wait on a call that cannot end.
  gate_->Open();
  EXPECT_EQ(*slow.get(), "released");
}

// Inline methods are answered on the calling thread even while every pool thread is busy; a
// message that holds any other call goes to the pool whole, its answers in order.
TEST(ServerInline, InlineCallsSkipTheBusyPoolAndTextResultsAreSplicedIn) {
  auto gate = std::make_shared<testing::Gate>();
  // The pool is kept to a single thread, so one blocked call is enough to occupy it.
  auto server = std::make_shared<Server>(ServerOptions{}, std::make_shared<WorkerPool>(1, 1));
  ASSERT_TRUE(server->RegisterName("test", testing::NewTestService(gate)));
  auto fast = std::make_shared<Service>();
  // Runs::kInline is given explicitly because Method defaults to the pool. TextMethod below has no
  // such choice and registers its method to run on the pool.
  fast->Method("now", [](const json&) -> RpcResult<json> { return "0x2a"; }, Runs::kInline);
  fast->TextMethod("list", [](const json&) -> RpcResult<RawJson> { return RawJson{R"([{"a":"0x1"},null])"}; });
  ASSERT_TRUE(server->RegisterName("fast", fast));
  auto conn = std::make_shared<PlainConn>();
  std::promise<std::string> blocked;
  // ServeWire returns no value when the answer will come later through the callback, so a false
  // result here means that the call went to the pool.
  ASSERT_FALSE(server->ServeWire(conn, R"({"jsonrpc":"2.0","id":0,"method":"test_block"})",
                                 [&](std::string r) { blocked.set_value(r); }));
  while (gate->waiting.load() == 0) std::this_thread::yield();

  // Passed as the callback wherever an inline answer is expected, so an answer delivered by that
  // route fails the test.
  auto never = [](std::string) { FAIL() << "an inline answer came through the pool"; };
  struct Case {
    const char* request;
    const char* answer;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"fast_now"})", R"({"id":1,"jsonrpc":"2.0","result":"0x2a"})"},
      {R"([{"jsonrpc":"2.0","id":"a","method":"fast_now"},{"jsonrpc":"2.0","method":"fast_now"},7])",
       R"([{"id":"a","jsonrpc":"2.0","result":"0x2a"},{"error":{"code":-32600,"message":"invalid request"},"id":null,"jsonrpc":"2.0"}])"},
      {R"({"jsonrpc":"2.0","id":2,"method":"fast_gone"})",
       R"({"error":{"code":-32601,"message":"the method fast_gone does not exist/is not available"},"id":2,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"fast_now"})", ""},
  };
  for (const auto& c : cases) {
    // The pool's thread is still held at the gate, so these answers can only have been made on
    // this thread. An empty string is a value too: it says that the request is finished and needs
    // no answer, as for the lone notification, while no value would mean that the answer is still
    // to come.
    auto now = server->ServeWire(conn, c.request, never);
    ASSERT_TRUE(now) << c.request;
    // The wire text is compared exactly, including its alphabetical key order.
    EXPECT_EQ(*now, c.answer);
  }

  std::promise<std::string> mixed;
  // fast_now could be answered at once, but fast_list runs on the pool and takes the whole batch
  // with it.
  EXPECT_FALSE(server->ServeWire(
      conn, R"([{"jsonrpc":"2.0","id":1,"method":"fast_now"},{"jsonrpc":"2.0","id":2,"method":"fast_list"}])",
      [&](std::string r) { mixed.set_value(r); }));
  // Both futures below depend on this: the blocked call holds the only thread, and the mixed batch
  // waits behind it.
  gate->Open();
  EXPECT_EQ(blocked.get_future().get(), R"({"id":0,"jsonrpc":"2.0","result":"released"})");
  EXPECT_EQ(mixed.get_future().get(),
            R"([{"id":1,"jsonrpc":"2.0","result":"0x2a"},{"id":2,"jsonrpc":"2.0","result":[{"a":"0x1"},null]}])");
  // In-process callers that want values get the text method's result parsed.
  EXPECT_EQ((*fast->FindMethod("list"))(json::array()).value(), json::parse(R"([{"a":"0x1"},null])"));
}

TEST_F(ServerCore, StoppedServerRefusesCalls) {
  auto client = DialInProc(server_);
  // The client stays open, so the refusal comes from the stopped server and reaches the caller as
  // an error value instead of leaving the call waiting.
  server_->Stop();
  auto r = client->Call("test_echo");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, kServerError);
}

TEST_F(ServerCore, RegisterRefusesBadNamespacesAndEmptyServices) {
  EXPECT_FALSE(server_->RegisterName("", testing::NewTestService()));
  // An underscore separates namespace from method, as in test_echo, so a namespace may not contain
  // one.
  EXPECT_FALSE(server_->RegisterName("a_b", testing::NewTestService()));
  EXPECT_FALSE(server_->RegisterName("empty", std::make_shared<Service>()));
  // The refused names leave no trace; only the service from SetUp is listed.
  EXPECT_EQ(server_->Modules(), (std::map<std::string, std::string>{{"test", "1.0"}}));
}

TEST(InprocClient, CallsBatchesAndReportsErrors) {
  auto server = std::make_shared<Server>();
  ASSERT_TRUE(server->RegisterName("test", testing::NewTestService()));
  auto client = DialInProc(server);
  EXPECT_EQ(*client->Call("test_add", json::array({"0x2", "0x3"})), "0x5");
  auto missing = client->Call("test_nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "the method test_nope does not exist/is not available");
  auto batch = client->BatchCall({{"test_add", json::array({"0x1", "0x1"})}, {"test_fail"}, {"test_echo", {1}}});
  // The batch as a whole succeeds even though one of its calls fails; each element carries its own
  // result or error, in the order of the calls.
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 3u);
  EXPECT_EQ(*(*batch)[0], "0x2");
  // The comparison covers code, message and data, so the error data must survive the trip through
  // the client.
  EXPECT_EQ((*batch)[1].error(), RpcError(3, "execution reverted", json("0x01")));
  EXPECT_EQ(*(*batch)[2], json::array({1}));
  // Later calls on a closed client return an error.
  client->Close();
  auto closed = client->Call("test_echo");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().message, "client is closed");
}

TEST(InprocClient, SubscriptionDeliversHeldNotificationsAfterTheId) {
  auto server = std::make_shared<Server>();
  ASSERT_TRUE(server->RegisterName("test", testing::NewTestService()));
  auto client = DialInProc(server);
  std::mutex mu;
  std::vector<json> got;
  std::promise<void> done;
  // 0x64 asks for 100 notifications. The callback may run on another thread, so got is filled
  // under the lock.
  auto sub = client->Subscribe("test", json::array({"counter", "0x64"}), [&](const json& r) {
    std::lock_guard lock(mu);
    got.push_back(r);
    // The test is for equality because a promise can be set only once; a second set_value would
    // throw.
    if (got.size() == 100) done.set_value();
  });
  ASSERT_TRUE(sub) << sub.error().message;
  EXPECT_EQ((*sub)->ID().substr(0, 2), "0x");
  // The time limit turns a lost notification into a failure rather than a hang. Once the future is
  // ready, all 100 entries are visible here, so got is read below without the lock.
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(got[i], i);
  EXPECT_TRUE((*sub)->Unsubscribe());
  // A second unsubscribe finds nothing.
  auto again = client->Call("test_unsubscribe", json::array({(*sub)->ID()}));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "subscription not found");
  // An unknown subscription kind is reported with the same code as an unknown method.
  auto bad = client->Subscribe("test", json::array({"nosuch"}), [](const json&) {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, kMethodNotFound);
}

TEST(ClientDecode, AnswerShapes) {
  // An empty error message is replaced by a text that names the code.
  EXPECT_EQ(DecodeAnswer(json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":-5,"message":""}})")).error().message,
            "json-rpc error -5");
  EXPECT_EQ(DecodeAnswer(json::parse(R"({"jsonrpc":"2.0","id":1})")).error().message,
            "no result in JSON-RPC response");
  // A result that is present but null is a valid answer, unlike the missing result above.
  EXPECT_EQ(*DecodeAnswer(json::parse(R"({"jsonrpc":"2.0","id":1,"result":null})")), nullptr);
}

}  // namespace
}  // namespace eth::rpc
