/*
 * Joins the base version with a shortened build revision.
 */
#include "version/version.h"

#include "version/git_commit.h"

namespace orvane::version {

std::string_view GitCommit() { return ORVANE_GIT_COMMIT; }

std::string VersionFor(std::string_view gitCommit) {
  std::string v(kBaseVersion);
  if (gitCommit.size() > 7) v += "-" + std::string(gitCommit.substr(0, 8));
  return v;
}

const std::string& Version() {
  // Built on the first call, so later calls return the same string.
  static const std::string v = VersionFor(GitCommit());
  return v;
}

}  // namespace orvane::version
