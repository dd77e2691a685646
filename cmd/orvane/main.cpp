#include <chrono>
#include <string>
#include <vector>

#include "cmd/orvane/allocator.h"
#include "cmd/orvane/app.h"
#include "common/process.h"
#include "ethlib/log/handler.h"

int main(int argc, char** argv) {
  orvane::cmd::LimitAllocatorArenas();
  orvane::cmd::MemoryScavenger scavenger(std::chrono::seconds(30));
  orvane::common::SeedRandom();
  // The log filter decides on colour once, at load, before any flag is read.
  (void)eth::log::Glogger();
  std::vector<std::string> args(argv, argv + argc);
  return orvane::cmd::Main(args);
}
