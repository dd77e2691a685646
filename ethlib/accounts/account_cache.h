#pragma once
// The key store's view of its directory: every key file's account, ordered by path. Reload
// compares the directory with what was seen before and reads only new or changed files, so the
// list can be refreshed on every use.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ethlib/accounts/account.h"

namespace eth::accounts {

class AccountCache {
 public:
  explicit AccountCache(std::filesystem::path dir);

  struct Changes {
    std::vector<Account> added;
    std::vector<Account> removed;
    bool empty() const { return added.empty() && removed.empty(); }
  };
  Changes Reload();

  const std::vector<Account>& Accounts() const { return accounts_; }
  // Matches lists the accounts with address, in path order.
  std::vector<Account> Matches(const Address& address) const;
  bool HasAddress(const Address& address) const;
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  struct FileStamp {
    ino_t inode = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    std::optional<Address> address;  // nullopt: not a readable key file
    bool operator==(const FileStamp& o) const {
      return inode == o.inode && size == o.size && mtimeNs == o.mtimeNs;
    }
  };
  std::optional<Address> readAddress(const std::string& path) const;

  std::filesystem::path dir_;
  std::map<std::string, FileStamp> files_;  // by path
  std::vector<Account> accounts_;           // by path
};

// IsKeyFileName filters directory entries that are never key files: hidden files (our own
// temporaries among them) and editor backups.
bool IsKeyFileName(const std::string& name);

}  // namespace eth::accounts
