#pragma once
// Log levels, most severe first: a record passes a filter set to level L when its number is <= L.

#include <cstdint>
#include <string_view>

namespace eth::log {

enum class Lvl : uint32_t { Crit = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// LevelTag is the five-character tag that starts a terminal line ("INFO ", "ERROR").
std::string_view LevelTag(Lvl l);
// LevelColor is the terminal colour code of the level's tag and keys.
int LevelColor(Lvl l);
// LevelName is the lower-case name ("crit" .. "trace").
std::string_view LevelName(Lvl l);

}  // namespace eth::log
