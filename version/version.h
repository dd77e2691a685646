#pragma once
// The program's version: "0.3.0", followed by "-" and the first 8 characters of the source
// revision when the build supplied one longer than 7 characters.

#include <string>
#include <string_view>

namespace orvane::version {

inline constexpr std::string_view kBaseVersion = "0.3.0";

// GitCommit is the revision the build was made from (empty when unknown).
std::string_view GitCommit();
// Version is the version string of this build.
const std::string& Version();
// VersionFor computes the version string for a given revision.
std::string VersionFor(std::string_view gitCommit);

}  // namespace orvane::version
