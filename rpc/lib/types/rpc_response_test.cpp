#include "rpc/lib/types/rpc_response.h"

#include <gtest/gtest.h>

namespace orvane::rpctypes {
namespace {

TEST(RPCResponse, ReadsTheFourFieldsAndIgnoresOthers) {
  auto r = UnmarshalRPCResponse(R"({"jsonrpc":"2.0","id":"7","result":{"a":1},"error":"","x":[1]})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->JSONRPC, "2.0");
  EXPECT_EQ(r->ID, "7");
  ASSERT_TRUE(r->Result);
  EXPECT_EQ((*r->Result)["a"], 1);
  EXPECT_EQ(r->Error, "");
}

TEST(RPCResponse, AbsentKeysLeaveFieldsEmptyAndNullResultIsKept) {
  auto r = UnmarshalRPCResponse("{}");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->Result);
  EXPECT_TRUE(r->Error.empty());
  auto n = UnmarshalRPCResponse(R"({"result":null,"id":null})");
  ASSERT_TRUE(n);
  ASSERT_TRUE(n->Result);
  EXPECT_TRUE(n->Result->is_null());
}

TEST(RPCResponse, RefusesWrongShapes) {
  for (const char* body : {"", "not json", "[1,2]", "\"text\"", R"({"error":5})", R"({"id":1})",
                           R"({"jsonrpc":true})", R"({"error":{"code":-1}})"}) {
    EXPECT_FALSE(UnmarshalRPCResponse(body)) << body;
  }
}

}  // namespace
}  // namespace orvane::rpctypes
