/*
 * Pins which service names are accepted and how request paths are spelled.
 */
#include "vantor/types/grpc_service.h"

#include <gtest/gtest.h>

namespace types {
namespace {

TEST(GRPCServiceName, PackageAndServiceOnly) {
  for (const char* good : {"types.VantorApplication", "pkg.Service", "a.b.c.D_1", "_x._y",
                           "Pkg9.Svc"}) {
    EXPECT_TRUE(CheckGRPCServiceName(good).has_value()) << good;
  }
  // These fail for too few parts, an empty part at the start, middle or end, a character outside
  // the word set, or a part that starts with a digit.
  for (const char* bad : {"", "Service", ".Service", "pkg.", "pkg..Service", "pkg/Service",
                          "/pkg.Service/Echo", "pkg.Ser vice", "pkg.9Service", "pkg-x.Service",
                          "pkg.Service\n"}) {
    auto st = CheckGRPCServiceName(bad);
    ASSERT_FALSE(st.has_value()) << bad;
    // The hint must be there for each bad name, the empty one included.
    EXPECT_NE(st.error().what().find("expected package.Service"), std::string::npos);
  }
}

TEST(GRPCServiceName, MethodPath) {
  EXPECT_EQ(GRPCMethodPath(kDefaultGRPCService, "Echo"), "/types.VantorApplication/Echo");
  EXPECT_EQ(GRPCMethodPath("pkg.Service", "EndBlock"), "/pkg.Service/EndBlock");
}

}  // namespace
}  // namespace types
