// One connection cannot hold more live subscriptions than the server allows: each keeps its
// producer's resources alive until it ends.

#include <gtest/gtest.h>

#include <future>

#include "ethlib/rpc/server.h"
#include "ethlib/rpc/test_service.h"

namespace eth::rpc {
namespace {

// Checks that the limit on live subscriptions is counted per connection and that ending one frees
// its place. A streamConn claims subscription support and accepts each push without keeping it, so
// only the replies matter here. The same connection object must be passed to each call, because
// the count belongs to it.
struct streamConn : Conn {
  bool SupportsSubscriptions() const override { return true; }
  bool Push(json) override { return true; }
};

json serve(Server& s, const std::shared_ptr<Conn>& conn, const std::string& text) {
  std::promise<json> p;
  // The callback refers to the local promise, so get() must wait for it before the function
  // returns.
  s.ServeText(conn, text, [&p](json r) { p.set_value(std::move(r)); });
  return p.get_future().get();
}

TEST(SubscriptionLimit, PerConnectionBoundRefusesOneMoreUntilOneEnds) {
  ServerOptions opts;
  opts.max_subscriptions_per_conn = 3;
  auto server = std::make_shared<Server>(opts);
  ASSERT_TRUE(server->RegisterName("test", testing::NewTestService()));
  auto conn = std::make_shared<streamConn>();
  const std::string subscribe = R"({"jsonrpc":"2.0","id":1,"method":"test_subscribe","params":["counter","0x0"]})";
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    json r = serve(*server, conn, subscribe);
    ASSERT_TRUE(r.contains("result")) << r.dump();
    ids.push_back(r["result"]);
  }
  // Three subscriptions are live on conn, so this fourth one is over the limit.
  json refused = serve(*server, conn, subscribe);
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused["error"]["code"], kLimitExceeded);
  EXPECT_NE(refused["error"]["message"].get<std::string>().find("too many subscriptions"), std::string::npos);

  // Another connection has a bound of its own.
  EXPECT_TRUE(serve(*server, std::make_shared<streamConn>(), subscribe).contains("result"));

  // Ending the first takes the count from 3 to 2, which leaves room for the subscribe below.
  json gone = serve(*server, conn, R"({"jsonrpc":"2.0","id":2,"method":"test_unsubscribe","params":[")" + ids[0] + R"("]})");
  EXPECT_EQ(gone["result"], true) << gone.dump();
  EXPECT_TRUE(serve(*server, conn, subscribe).contains("result"));
}

}  // namespace
}  // namespace eth::rpc
