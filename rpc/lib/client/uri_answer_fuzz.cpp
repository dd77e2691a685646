// libFuzzer entry: whatever the consensus node's RPC endpoint sends back. The input is served as
// the raw HTTP answer over a unix socket to a real URIClient call, and its body part is judged on
// its own; either way the call ends with a JSON value or an error, never a crash or a hang.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "rpc/lib/client/uri_client.h"

namespace {

// One answer per connection: reads the request, writes the answer, closes.
class answerServer {
 public:
  answerServer() {
    path_ = "/tmp/orvane-uri-fuzz-" + std::to_string(getpid()) + ".sock";
    unlink(path_.c_str());
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(fd_, 4) != 0)
      std::abort();
    std::thread([this] { serve(); }).detach();
  }

  const std::string& Path() const { return path_; }

  void SetAnswer(std::string_view answer) {
    std::lock_guard lock(mu_);
    answer_.assign(answer);
  }

 private:
  void serve() {
    for (;;) {
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) continue;
      readRequest(conn);
      std::string answer;
      {
        std::lock_guard lock(mu_);
        answer = answer_;
      }
      for (size_t at = 0; at < answer.size();) {
        const ssize_t n = send(conn, answer.data() + at, answer.size() - at, MSG_NOSIGNAL);
        if (n <= 0) break;
        at += size_t(n);
      }
      close(conn);
    }
  }

  // The client's request has an empty body, so its end is the blank line after the headers.
  static void readRequest(int conn) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(conn, buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, size_t(n));
    }
  }

  std::string path_;
  int fd_ = -1;
  std::mutex mu_;
  std::string answer_;
};

answerServer& server() {
  static auto* s = new answerServer();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)orvane::rpcclient::UnmarshalResponseBytes(input);

  server().SetAnswer(input);
  orvane::rpcclient::URIClientOptions options;
  options.dialTimeout = std::chrono::milliseconds(2000);
  options.callTimeout = std::chrono::milliseconds(2000);
  options.maxAnswerBytes = 64 * 1024;
  auto client = orvane::rpcclient::NewURIClient("unix://" + server().Path(), options);
  auto answer = client->Call("status", {});
  if (answer) (void)answer->dump();
  return 0;
}
