// libFuzzer entry: JSON-RPC text as the stream transports read it (cut into values by the
// splitter) and as HTTP hands it over (one body), through the server's dispatch, single calls
// and batches. Every message is answered once, with an object, an array or nothing (notifications
// only), and the answer always serialises.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <string_view>

#include "ethlib/rpc/json_text.h"
#include "ethlib/rpc/server.h"
#include "ethlib/rpc/test_service.h"

namespace {

struct plainConn : eth::rpc::Conn {};

eth::rpc::Server& server() {
  static auto* s = [] {
    auto gate = std::make_shared<eth::rpc::testing::Gate>();
    gate->Open();  // calls to the blocking method return at once
    auto* srv = new std::shared_ptr<eth::rpc::Server>(std::make_shared<eth::rpc::Server>());
    (void)(*srv)->RegisterName("test", eth::rpc::testing::NewTestService(gate));
    return srv;
  }();
  return **s;
}

void serve(std::string_view text) {
  std::promise<eth::rpc::json> answered;
  server().ServeText(std::make_shared<plainConn>(), text,
                     [&](eth::rpc::json reply) { answered.set_value(std::move(reply)); });
  const eth::rpc::json reply = answered.get_future().get();
  if (!reply.is_object() && !reply.is_array() && !reply.is_null()) std::abort();
  (void)eth::rpc::Dump(reply);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  serve(text);
  eth::rpc::JsonStreamSplitter splitter;
  // Bytes arrive in pieces as on a socket; the first byte sets the piece size.
  const size_t piece = size ? 1 + data[0] % 64 : 1;
  for (size_t at = 0; at < size && !splitter.Failed(); at += piece) {
    auto values = splitter.Feed(text.substr(at, piece));
    if (!values) break;
    for (const auto& v : *values) serve(v);
  }
  return 0;
}
