#pragma once
// Test helpers for the accounts layer: a private temporary directory removed at the end, and a
// very light scrypt setting so that unlocking in tests costs microseconds.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "ethlib/accounts/kdf.h"

namespace eth::accounts::testing {

inline constexpr ScryptParams kTestScrypt{1 << 4, 8, 1};

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvane-accounts-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    path_ = made ? std::filesystem::path(made) : std::filesystem::path();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace eth::accounts::testing
