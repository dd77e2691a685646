/*
 * Hands log lines to one process-wide sink guarded by a mutex; both are function-local statics, so
 * they are ready even for calls made during static initialisation.
 */
#include "ethlib/accounts/logging.h"

#include <mutex>

namespace eth::accounts {
namespace {

std::mutex& sinkMutex() {
  static std::mutex mu;
  return mu;
}

LogSink& sink() {
  static LogSink s;
  return s;
}

void emit(LogLevel level, const std::string& msg, const LogPairs& pairs) {
  LogSink s;
  {
    std::lock_guard lock(sinkMutex());
    // Copied under the lock and called outside it, so a sink may log or replace itself without
    // deadlock.
    s = sink();
  }
  if (s) s(level, msg, pairs);
}

}  // namespace

void SetLogSink(LogSink s) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(s);
}

void LogWarn(const std::string& msg, const LogPairs& pairs) { emit(LogLevel::kWarn, msg, pairs); }
void LogInfo(const std::string& msg, const LogPairs& pairs) { emit(LogLevel::kInfo, msg, pairs); }
void LogDebug(const std::string& msg, const LogPairs& pairs) { emit(LogLevel::kDebug, msg, pairs); }

}  // namespace eth::accounts
