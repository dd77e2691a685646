#pragma once
// Record: one log call as handlers see it.

#include <chrono>
#include <source_location>
#include <string>
#include <vector>

#include "ethlib/log/level.h"
#include "ethlib/log/value.h"

namespace eth::log {

struct Record {
  std::chrono::system_clock::time_point time;
  Lvl lvl = Lvl::Info;
  std::string msg;
  std::vector<Value> ctx;  // alternating keys and values, always an even count
  std::source_location call;
};

// kErrorKey marks context the logger had to repair (odd pairs, non-string keys).
inline constexpr std::string_view kErrorKey = "LOG15_ERROR";

// NormalizeContext makes an odd list even: a nil value for the lone key, then a
// kErrorKey pair that says so.
void NormalizeContext(std::vector<Value>& ctx);

}  // namespace eth::log
