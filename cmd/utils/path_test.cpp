/*
 * Checks path cleaning, variable expansion and the two combined, each from a table of input and
 * expected text. The tests set the environment variables they rely on, which stay set for the rest
 * of the process.
 */
#include "cmd/utils/path.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace orvane::utils {
namespace {

TEST(CleanPath, LexicalFolding) {
  // In "a/../.." the first ".." removes "a" and the second has nothing left to fold, so it stays.
  // In "/../a" it is dropped, because nothing lies above the root.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"abc/", "abc"},
      {"a//b///c", "a/b/c"},
      {"/", "/"},
      {"//", "/"},
      {"./a/./b/.", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/../..", ".."},
      {"../../a", "../../a"},
      {"a/../../b", "../b"},
      {"/../a", "/a"},
      {"/a/b/../../..", "/"},
      {"a/b/c/../../../..", ".."},
      {"/tmp/x/", "/tmp/x"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(ExpandEnv, NamesBracesAndBadSyntax) {
  ::setenv("ORV_A", "alpha", 1);
  ::setenv("ORV_B", "/b", 1);
  ::unsetenv("ORV_UNSET");
  const std::pair<const char*, const char*> cases[] = {
      {"$ORV_A", "alpha"},
      {"${ORV_A}x", "alphax"},
      {"$ORV_Ax", ""},  // the name runs to the end of the alphanumerics
      {"pre/$ORV_B/post", "pre//b/post"},
      {"$ORV_UNSET/z", "/z"},
      {"a$", "a$"},            // a lone '$' at the end stays
      {"a$/b", "a$/b"},        // '$' followed by no name stays
      {"x${}y", "xy"},         // "${}" is dropped
      {"x${ORV_A", "xORV_A"},  // unterminated "${" is dropped
      {"no vars", "no vars"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ExpandEnv(in), want) << in;
}

TEST(ExpandPath, HomeThenVariablesThenClean) {
  ::setenv("HOME", "/home/tester", 1);
  ::setenv("ORV_SUB", "chain", 1);
  // The order shows in "~/data/../other/": it first becomes "/home/tester/data/../other/", and
  // cleaning then folds "data/.." and the last slash.
  const std::pair<const char*, const char*> cases[] = {
      {"~/data", "/home/tester/data"},
      {"~/data/../other/", "/home/tester/other"},
      {"$HOME/x", "/home/tester/x"},
      {"${HOME}//$ORV_SUB/./db", "/home/tester/chain/db"},
      {"~user/x", "~user/x"},  // only "~/" is expanded
      {"/tmp/x", "/tmp/x"},
      {"rel/./dir", "rel/dir"},
      {"", "."},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ExpandPath(in), want) << in;
  // This relies on the HOME value set at the top of the test.
  EXPECT_EQ(DefaultDataDir(), "/home/tester/.ethereum");
}

}  // namespace
}  // namespace orvane::utils
