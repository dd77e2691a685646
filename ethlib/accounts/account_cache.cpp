/*
 * Keeps a list of the accounts whose key files lie in one directory and reports how it changes.
 * Reload scans the directory, reads only files that are new or whose stamp differs, and compares
 * the result with the previous list. Matches and HasAddress answer from the list of the last
 * Reload and do not touch the disk.
 */
#include "ethlib/accounts/account_cache.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "ethlib/accounts/file_util.h"
#include "ethlib/accounts/key_file.h"
#include "ethlib/log/logger.h"

namespace eth::accounts {
namespace {

// Key files are well under a kilobyte; anything far larger is not one.
constexpr size_t kMaxKeyFileSize = 1 << 20;

}  // namespace

// Skips hidden files and names ending in a tilde, as editors give to backups. The empty check
// comes first because back() needs at least one character.
bool IsKeyFileName(const std::string& name) {
  if (name.empty() || name[0] == '.') return false;
  if (name.back() == '~') return false;
  return true;
}

AccountCache::AccountCache(std::filesystem::path dir) : dir_(std::move(dir)) {}

// A file that cannot be read or decoded gives nullopt and a debug line, so one bad file does not
// end the scan.
std::optional<Address> AccountCache::readAddress(const std::string& path) const {
  auto text = ReadSmallFile(path, kMaxKeyFileSize);
  if (!text) {
    eth::log::Debug("Failed to read keystore file", "path", path, "err", text.error().message);
    return std::nullopt;
  }
  auto address = KeyFileAddress(*text);
  if (!address) {
    eth::log::Debug("Failed to decode keystore key", "path", path, "err", address.error().message);
    return std::nullopt;
  }
  return *address;
}

AccountCache::Changes AccountCache::Reload() {
  std::map<std::string, FileStamp> seen;
  // If the directory cannot be opened, seen stays empty and every known account is reported as
  // removed.
  if (DIR* d = ::opendir(dir_.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (!IsKeyFileName(name)) continue;
      std::string path = (dir_ / name).string();
      struct stat st {};
      // stat follows symbolic links, so a link to a regular file counts as a key file.
      if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      FileStamp stamp;
      stamp.inode = st.st_ino;
      stamp.size = st.st_size;
      stamp.mtimeNs = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
      auto old = files_.find(path);
      if (old != files_.end() && old->second == stamp) {
        // Takes over the earlier result even when it is empty, so a file that failed to decode is
        // not read again until it changes.
        stamp.address = old->second.address;
      } else if (static_cast<size_t>(st.st_size) <= kMaxKeyFileSize) {
        stamp.address = readAddress(path);
      }
      // Files without an address are recorded too, which is what lets the next scan skip them.
      seen.emplace(std::move(path), stamp);
    }
    ::closedir(d);
  }

  std::vector<Account> next;
  for (const auto& [path, stamp] : seen) {
    if (stamp.address) next.push_back(Account{*stamp.address, URL{kKeyStoreScheme, path}});
  }
  // std::map iterates in path order, so next is already sorted by path.
  Changes changes;
  auto byUrl = [](const Account& a, const Account& b) {
    return a.url != b.url ? a.url < b.url : a.address < b.address;
  };
  // Both lists must be sorted by byUrl for this. A file rewritten with another address keeps its
  // path but differs in address, so it appears once in added and once in removed.
  std::set_difference(next.begin(), next.end(), accounts_.begin(), accounts_.end(),
                      std::back_inserter(changes.added), byUrl);
  std::set_difference(accounts_.begin(), accounts_.end(), next.begin(), next.end(),
                      std::back_inserter(changes.removed), byUrl);
  // The old lists are replaced only now, because the comparison above still needs accounts_.
  files_ = std::move(seen);
  accounts_ = std::move(next);
  return changes;
}

// Several files can hold the same address; each gives its own entry, in path order.
std::vector<Account> AccountCache::Matches(const Address& address) const {
  std::vector<Account> out;
  for (const auto& a : accounts_)
    if (a.address == address) out.push_back(a);
  return out;
}

bool AccountCache::HasAddress(const Address& address) const {
  return std::any_of(accounts_.begin(), accounts_.end(),
                     [&](const Account& a) { return a.address == address; });
}

}  // namespace eth::accounts
