/*
 * Looks up a level's tag, name and colour in one table indexed by the level's number, so the rows
 * must stay in the order of Lvl.
 */
#include "ethlib/log/level.h"

namespace eth::log {

namespace {
struct LevelInfo {
  std::string_view tag;
  std::string_view name;
  int color;
};
constexpr LevelInfo kLevels[] = {
    {"CRIT ", "crit", 35}, {"ERROR", "error", 31}, {"WARN ", "warn", 33},
    {"INFO ", "info", 32}, {"DEBUG", "debug", 36}, {"TRACE", "trace", 34},
};
const LevelInfo& info(Lvl l) {
  auto i = static_cast<uint32_t>(l);
  // A number above 5, possible through a cast, is treated as Trace.
  return kLevels[i < 6 ? i : 5];
}
}  // namespace

std::string_view LevelTag(Lvl l) { return info(l).tag; }
int LevelColor(Lvl l) { return info(l).color; }
std::string_view LevelName(Lvl l) { return info(l).name; }

}  // namespace eth::log
