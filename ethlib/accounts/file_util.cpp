/*
 * Creates private directories, replaces files atomically and reads files up to a size limit,
 * through POSIX calls whose failures become error text. WriteFileAtomic prepares the parent
 * directory, then writes a temporary sibling, syncs it, renames it and syncs the directory. sysErr
 * reads errno, so it must run before another call can overwrite it.
 */
#include "ethlib/accounts/file_util.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ethlib/common/hex.h"

namespace eth::accounts {
namespace {

std::string sysErr(const std::string& what, const std::filesystem::path& p) {
  return what + " " + p.string() + ": " + std::strerror(errno);
}

Status writeAll(int fd, std::string_view content) {
  // write may take fewer bytes than asked, so done advances by what was taken: 10 bytes with a
  // first write of 4 leave 6 for the next pass.
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(std::string("write: ") + std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

std::string tempSuffix() {
  uint8_t r[8] = {};
  if (getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    auto pid = static_cast<uint32_t>(getpid());
    std::memcpy(r, &pid, sizeof pid);
  }
  return Hex(BytesView(r, sizeof r));
}

}  // namespace

Status EnsurePrivateDir(const std::filesystem::path& dir) {
  if (dir.empty()) return Err("empty directory path");
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return {};
  // Parents come first because mkdir creates a single level. The recursion ends at an existing
  // directory or at a path with no different parent.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (auto ok = EnsurePrivateDir(dir.parent_path()); !ok) return ok;
  }
  // EEXIST passes because another process may create the directory after the check above; the next
  // check still rejects a plain file of that name.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err(sysErr("mkdir", dir));
  if (!std::filesystem::is_directory(dir, ec)) return Err("not a directory: " + dir.string());
  return {};
}

Status WriteFileAtomic(const std::filesystem::path& path, std::string_view content) {
  if (auto ok = EnsurePrivateDir(path.parent_path()); !ok) return ok;
  std::filesystem::path tmp =
      path.parent_path() / ("." + path.filename().string() + ".tmp" + tempSuffix());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Err(sysErr("create", tmp));
  Status st = writeAll(fd, content);
  // The umask may have narrowed the mode, never widened it; make it exact anyway.
  if (st && ::fchmod(fd, 0600) != 0) st = Err(sysErr("chmod", tmp));
  // Syncing must precede the rename, or a crash could leave the final name on incomplete data.
  if (st && ::fsync(fd) != 0) st = Err(sysErr("sync", tmp));
  if (::close(fd) != 0 && st) st = Err(sysErr("close", tmp));
  if (st && ::rename(tmp.c_str(), path.c_str()) != 0) st = Err(sysErr("rename", tmp));
  if (!st) {
    ::unlink(tmp.c_str());
    return st;
  }
  // Make the rename itself durable.
  int dfd = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

Result<std::string> ReadSmallFile(const std::filesystem::path& path, size_t maxBytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Err(sysErr("open", path));
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string e = sysErr("read", path);
      ::close(fd);
      return Err(e);
    }
    if (n == 0) break;
    // Tested before appending, so out never exceeds maxBytes; a file of exactly maxBytes is
    // accepted.
    if (out.size() + static_cast<size_t>(n) > maxBytes) {
      ::close(fd);
      return Err("file too large: " + path.string());
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace eth::accounts
