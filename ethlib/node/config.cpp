/*
 * Turns a Config into concrete endpoints and file paths, and loads or creates the node's private
 * key. An empty string stands for "off" or "no such place" throughout, and callers have to check
 * for it. InstanceDir joins the name to the data directory unchecked, so Validate must pass before
 * paths are used or a key is written.
 */
#include "ethlib/node/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ethlib/common/hex.h"

namespace eth::node {
namespace fs = std::filesystem;

std::string DefaultDataDir() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  return (fs::path(home) / ".ethereum").string();
}

Config DefaultConfig() {
  Config c;
  c.data_dir = DefaultDataDir();
  c.http_modules = {"net", "web3"};
  c.ws_modules = {"net", "web3"};
  return c;
}

std::vector<std::string> SplitAndTrim(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream ss(list);
  std::string piece;
  while (std::getline(ss, piece, ',')) {
    auto b = piece.find_first_not_of(" \t\r\n");
    // A piece of only white space is dropped, so " net, ,web3" gives "net" and "web3". Duplicates
    // stay.
    if (b == std::string::npos) continue;
    auto e = piece.find_last_not_of(" \t\r\n");
    out.push_back(piece.substr(b, e - b + 1));
  }
  return out;
}

std::string Config::IPCEndpoint() const {
  if (ipc_path.empty()) return "";
  if (fs::path(ipc_path).is_absolute()) return ipc_path;
  // Without a data directory a relative IPC path goes under the system's temporary directory, so
  // IPC still works.
  if (data_dir.empty()) return (fs::temp_directory_path() / ipc_path).string();
  return (fs::path(data_dir) / ipc_path).string();
}

static std::string hostPort(const std::string& host, uint16_t port) {
  if (host.empty()) return "";
  // A colon in the host marks an IPv6 address, which needs brackets to keep its colons apart from
  // the port's: "::1" and 8545 give "[::1]:8545". Pass the host without brackets.
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string Config::HTTPEndpoint() const { return hostPort(http_host, http_port); }
std::string Config::WSEndpoint() const { return hostPort(ws_host, ws_port); }

std::string Config::InstanceDir() const {
  if (data_dir.empty()) return "";
  return (fs::path(data_dir) / name).string();
}

std::string Config::ResolvePath(const std::string& path) const {
  if (fs::path(path).is_absolute()) return path;
  if (data_dir.empty()) return "";
  return (fs::path(InstanceDir()) / path).string();
}

Status Config::Validate() const {
  if (name.empty()) return Err("node name must not be empty");
  // "." would make the instance directory the data directory itself, and ".." its parent.
  if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    return Err("Config.Name must not contain '/' or '\\'");
  }
  if (name == "keystore") return Err("Config.Name cannot be \"keystore\"");
  // The length test comes first because size() - 4 would wrap for a shorter name.
  if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".ipc") == 0) {
    return Err("Config.Name cannot end in \".ipc\"");
  }
  return {};
}

Result<PrivateKey> LoadOrCreateNodeKey(const Config& config) {
  if (config.data_dir.empty()) return GeneratePrivateKey();
  fs::path file = fs::path(config.InstanceDir()) / "nodekey";
  std::ifstream in(file);
  if (in) {
    std::string text;
    in >> text;
    auto key = PrivateKey::FromHex(text);
    if (key && IsValidPrivateKey(*key)) return *key;
    // A key file that does not parse is an error and is left as it is; replacing it would silently
    // change the node's identity.
    return Err("invalid node key in " + file.string());
  }
  auto key = GeneratePrivateKey();
  if (!key) return key;
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  // Written owner-only from the first byte: it is a private key.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  // A failed create_directories shows up here, since ec is not read. O_EXCL makes open fail if the
  // file already exists, so a key that could not be read is not overwritten.
  if (fd < 0) return Err("failed to persist node key: " + std::string(std::strerror(errno)));
  std::string text = Hex(key->View());
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!ok) return Err("failed to persist node key: short write");
  return *key;
}

}  // namespace eth::node
