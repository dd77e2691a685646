#include "cmd/utils/path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace orvane::utils {

// The environment is read while the command line is parsed, before any other thread exists and
// with nothing in the program setting variables.
std::string HomeDir() {
  const char* h = std::getenv("HOME");  // NOLINT(concurrency-mt-unsafe)
  if (h != nullptr && *h != '\0') return h;
  struct passwd pw;
  struct passwd* out = nullptr;
  std::vector<char> buf(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out != nullptr &&
      out->pw_dir != nullptr)
    return out->pw_dir;
  return "";
}

std::string DefaultDataDir() {
  std::string home = HomeDir();
  if (home.empty()) return "";
  return CleanPath(home + "/.ethereum");
}

namespace {

bool isShellSpecial(char c) {
  return c == '*' || c == '#' || c == '$' || c == '@' || c == '!' || c == '?' || c == '-' ||
         (c >= '0' && c <= '9');
}
bool isAlphaNum(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// shellName reads the variable name after a '$': the name (empty for bad syntax or none) and
// how many characters it used.
std::pair<std::string, size_t> shellName(std::string_view s) {
  if (s[0] == '{') {
    if (s.size() > 2 && isShellSpecial(s[1]) && s[2] == '}')
      return {std::string(s.substr(1, 1)), 3};
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {"", 2};  // "${}" is dropped
        return {std::string(s.substr(1, i - 1)), i + 1};
      }
    }
    return {"", 1};  // unterminated "${" is dropped
  }
  if (isShellSpecial(s[0])) return {std::string(s.substr(0, 1)), 1};
  size_t i = 0;
  while (i < s.size() && isAlphaNum(s[i])) ++i;
  return {std::string(s.substr(0, i)), i};
}

}  // namespace

std::string ExpandEnv(std::string_view s) {
  std::string out;
  size_t i = 0;
  for (size_t j = 0; j < s.size(); ++j) {
    if (s[j] != '$' || j + 1 >= s.size()) continue;
    out.append(s.substr(i, j - i));
    auto [name, w] = shellName(s.substr(j + 1));
    if (name.empty() && w > 0) {
      // bad syntax: the characters are dropped
    } else if (name.empty()) {
      out += '$';                                            // a '$' not followed by a name stays
    } else if (const char* v = std::getenv(name.c_str())) {  // NOLINT(concurrency-mt-unsafe)
      out += v;
    }
    j += w;
    i = j + 1;
  }
  out.append(s.substr(std::min(i, s.size())));
  return out;
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t dotdots = 0;  // leading ".." of a relative path that cannot be folded
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    std::string_view part = p.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.size() > dotdots) {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
        ++dotdots;
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += '/';
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string ExpandPath(std::string_view p) {
  std::string s(p);
  if (s.rfind("~/", 0) == 0) {
    std::string home = HomeDir();
    if (!home.empty()) s = home + s.substr(1);
  }
  return CleanPath(ExpandEnv(s));
}

}  // namespace orvane::utils
