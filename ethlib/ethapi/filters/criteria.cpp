/*
 * Selects the logs that satisfy a query: a bloom test rules out whole blocks cheaply, and an exact
 * test then decides on each log.
 */
#include "ethlib/ethapi/filters/criteria.h"

#include <algorithm>

namespace eth::ethapi {

bool Matches(const FilterCriteria& c, const Log& log) {
  if (!c.addresses.empty() &&
      std::find(c.addresses.begin(), c.addresses.end(), log.address) == c.addresses.end()) {
    return false;
  }
  // Keeps topics[i] below in range, and makes even a trailing empty position require that the log
  // has a topic there.
  if (c.topics.size() > log.topics.size()) return false;
  for (size_t i = 0; i < c.topics.size(); ++i) {
    const auto& set = c.topics[i];
    if (!set.empty() && std::find(set.begin(), set.end(), log.topics[i]) == set.end()) return false;
  }
  return true;
}

// Bloom filters give false positives, so true only means the block's logs need the exact test.
bool MayMatch(const FilterCriteria& c, const Bloom& bloom) {
  if (!c.addresses.empty() && std::none_of(c.addresses.begin(), c.addresses.end(),
                                           [&](const Address& a) { return bloom.Test(a.View()); })) {
    return false;
  }
  for (const auto& set : c.topics) {
    if (!set.empty() &&
        std::none_of(set.begin(), set.end(), [&](const Hash& t) { return bloom.Test(t.View()); })) {
      return false;
    }
  }
  return true;
}

std::vector<Log> FilterLogs(const FilterCriteria& c, const std::vector<Log>& logs) {
  std::vector<Log> out;
  for (const auto& l : logs) {
    if (Matches(c, l)) out.push_back(l);
  }
  return out;
}

}  // namespace eth::ethapi
