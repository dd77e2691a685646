/*
 * Sends queries through a real application joined to an in-process RPC server and checks the code,
 * value and log of each response, then tests the JSON encoder directly. QueryFixture registers
 * small methods with fixed answers under "eth", so a case can state the exact text it expects.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/json_encode.h"
#include "ethereum/testing_service.h"
#include "ethlib/rpc/server.h"

namespace orvane::app {
namespace {

using eth::rpc::json;
using ethereum::testing::NewTestBackend;
using ethereum::testing::StandInService;

// A server with a handful of eth methods; nothing under "personal".
struct QueryFixture {
  QueryFixture() {
    auto eth = std::make_shared<eth::rpc::Service>();
    eth->Method("blockNumber", [](const json&) -> eth::rpc::RpcResult<json> { return "0x0"; });
    // Hands its params back, which shows what decodeRequest passed on.
    eth->Method("echo", [](const json& p) -> eth::rpc::RpcResult<json> { return p; });
    eth->Method("object", [](const json&) -> eth::rpc::RpcResult<json> {
      // Mixes unsorted members at two levels, HTML characters, null and floats beyond both bounds
      // of the plain form, so one answer exercises the encoder's main rules.
      return json::parse(R"({"zeta":1,"alpha":{"y":"<a&b>","x":0.5},"mid":null,"big":1e21,"tiny":1e-7})");
    });
    // A null result is still a success: the value is the text "null", not an empty string.
    eth->Method("nothing", [](const json&) -> eth::rpc::RpcResult<json> { return nullptr; });
    EXPECT_TRUE(server->RegisterName("eth", eth).has_value());
    auto made = NewOrvaneApplication(NewTestBackend(service), eth::rpc::DialInProc(server), nullptr);
    app = made.app;
  }
  ::types::ResponseQuery query(const std::string& data, const std::string& path = "") {
    ::types::RequestQuery q;
    q.set_data(data);
    q.set_path(path);
    return app->Query(q);
  }
  // These initializers run before the constructor body, which needs both the service and the
  // server.
  std::shared_ptr<StandInService> service = StandInService::New();
  std::shared_ptr<eth::rpc::Server> server = std::make_shared<eth::rpc::Server>();
  std::shared_ptr<OrvaneApplication> app;
};

// Data of the wrong shape fails while decoding. "null" and "{}" decode to an empty method name and
// fail only in the call, hence InternalError.
TEST(Query, Answers) {
  QueryFixture f;
  struct Case {
    std::string data;
    ::types::CodeType code;
    std::string value;  // for code 0
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"eth_blockNumber","params":[]})", ::types::OK, R"("0x0")"},
      {R"({"method":"eth_blockNumber"})", ::types::OK, R"("0x0")"},
      {R"({"METHOD":"eth_blockNumber","Id":"x"})", ::types::OK, R"("0x0")"},
      {R"({"method":"eth_nothing"})", ::types::OK, "null"},
      {R"({"method":"eth_echo","params":[1,"a",true,null,{"b":2,"a":1}]})", ::types::OK,
       R"([1,"a",true,null,{"a":1,"b":2}])"},
      {R"({"method":"eth_object"})", ::types::OK,
       R"({"alpha":{"x":0.5,"y":"\u003ca\u0026b\u003e"},"big":1e+21,"mid":null,"tiny":1e-7,"zeta":1})"},
      {"", ::types::EncodingError, ""},
      {"[1,2]", ::types::EncodingError, ""},
      {"\"eth_blockNumber\"", ::types::EncodingError, ""},
      {"7", ::types::EncodingError, ""},
      {R"({"method":5})", ::types::EncodingError, ""},
      {R"({"method":"eth_echo","params":{"a":1}})", ::types::EncodingError, ""},
      {"null", ::types::InternalError, ""},
      {"{}", ::types::InternalError, ""},
      {R"({"method":"eth_unknown"})", ::types::InternalError, ""},
      {R"({"method":"personal_listAccounts"})", ::types::InternalError, ""},
  };
  for (const auto& c : cases) {
    auto r = f.query(c.data);
    EXPECT_EQ(r.code(), c.code) << c.data << " -> " << r.log();
    if (c.code == ::types::OK) {
      EXPECT_EQ(r.value(), c.value) << c.data;
      EXPECT_EQ(r.log(), "");
    } else {
      EXPECT_FALSE(r.log().empty()) << c.data;
      // The bare error text: no predefined prefix.
      EXPECT_EQ(r.log().find("error;"), std::string::npos) << r.log();
    }
    // Query sets neither index nor height, so both keep their protobuf default of zero.
    EXPECT_EQ(r.index(), 0);
    EXPECT_EQ(r.height(), 0u);
  }
  EXPECT_EQ(f.query(R"({"method":"personal_listAccounts"})").log(),
            "the method personal_listAccounts does not exist/is not available");
}

TEST(Query, IdPathAndOtherFieldsDoNotChangeTheAnswer) {
  QueryFixture f;
  // The responses are compared in serialized form, so an id or path copied into any field would
  // fail the test, not just one in the value.
  auto a = f.query(R"({"id":1,"method":"eth_echo","params":["x"]})", "/a");
  auto b = f.query(R"({"id":"other","method":"eth_echo","params":["x"]})", "/b");
  EXPECT_EQ(a.SerializeAsString(), b.SerializeAsString());
}

// The cases sit on both sides of each bound: 1e20 is still plain and 1e21 is not, 0.000001 is
// plain and 1e-7 is not. 1.5e300 keeps all three exponent digits.
TEST(JsonEncode, NumbersInTheShortestForm) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {{0, "0"},         {1, "1"},          {-2.5, "-2.5"},     {0.1, "0.1"},
               {1e20, "100000000000000000000"},      {1e21, "1e+21"},   {1.5e300, "1.5e+300"},
               {0.000001, "0.000001"},               {1e-7, "1e-7"},    {-3.25e-10, "-3.25e-10"},
               {123456789.125, "123456789.125"}};
  for (const auto& c : cases) EXPECT_EQ(FloatText(c.v), c.text) << c.v;
  // 1.0 is parsed as a float and written as "1", so the text no longer tells it from an integer.
  EXPECT_EQ(EncodeSortedJSON(json::parse(R"({"b":[1.0,2],"a":"x>y"})")), R"({"a":"x\u003ey","b":[1,2]})");
}

}  // namespace
}  // namespace orvane::app
