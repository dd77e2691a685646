/*
 * Checks the suffix rule around its length boundary, then that the build's own version follows it.
 */
#include "version/version.h"

#include <gtest/gtest.h>

namespace orvane::version {
namespace {

TEST(Version, RevisionSuffixOnlyForIdentifiersLongerThanSeven) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"", "0.3.0"},
      {"abcdef0", "0.3.0"},
      {"abcdef01", "0.3.0-abcdef01"},
      {"abcdef0123456789abcdef0123456789abcdef01", "0.3.0-abcdef01"},
  };
  for (const auto& [commit, want] : cases) EXPECT_EQ(VersionFor(commit), want) << commit;
  // Holds for any build, whether or not a revision was supplied.
  EXPECT_EQ(Version(), VersionFor(GitCommit()));
}

}  // namespace
}  // namespace orvane::version
