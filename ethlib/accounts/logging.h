#pragma once
// Log lines of the accounts layer. They go to a process-wide sink that the program points at its
// root logger; until it does, they are dropped. Nothing secret is ever passed here.

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace eth::accounts {

enum class LogLevel { kError, kWarn, kInfo, kDebug };
using LogPairs = std::vector<std::pair<std::string, std::string>>;
using LogSink = std::function<void(LogLevel, const std::string& msg, const LogPairs& pairs)>;

// SetLogSink replaces the sink; call it before the key store is in use.
void SetLogSink(LogSink sink);

void LogWarn(const std::string& msg, const LogPairs& pairs = {});
void LogInfo(const std::string& msg, const LogPairs& pairs = {});
void LogDebug(const std::string& msg, const LogPairs& pairs = {});

}  // namespace eth::accounts
