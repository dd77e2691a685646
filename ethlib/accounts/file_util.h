#pragma once
// File-system helpers for key files: private directories, atomic private writes, bounded reads.

#include <filesystem>
#include <string>
#include <string_view>

#include "ethlib/common/error.h"

namespace eth::accounts {

// EnsurePrivateDir creates dir and any missing parents; directories it creates get mode 0700.
// An existing directory is left as it is.
Status EnsurePrivateDir(const std::filesystem::path& dir);

// WriteFileAtomic writes content to a hidden temporary file beside path with mode 0600, flushes it
// to disk and renames it over path, so that readers see either no file or the whole file.
Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content);

// ReadSmallFile reads a whole file of at most maxBytes. Errors carry the operating system's text.
Result<std::string> ReadSmallFile(const std::filesystem::path& path, size_t maxBytes);

}  // namespace eth::accounts
