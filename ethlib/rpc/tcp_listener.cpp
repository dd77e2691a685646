/*
 * Turns a host and port into a listening TCP socket and returns the address it is bound to as
 * text.
 */
#include "ethlib/rpc/tcp_listener.h"

namespace eth::rpc {

Result<std::string> ListenTcp(TcpListener& listener, const std::string& host, uint16_t port) {
  using tcp = boost::asio::ip::tcp;
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(host.empty() ? "0.0.0.0" : host, ec);
  // Not a literal address, so it is looked up as a name; only the first result is used.
  if (ec) {
    boost::asio::io_context ioc;
    tcp::resolver resolver(ioc);
    auto results = resolver.resolve(host, std::to_string(port), ec);
    if (ec || results.empty()) return Err("cannot resolve " + host + ": " + ec.message());
    addr = results.begin()->endpoint().address();
  }
  tcp::endpoint ep(addr, port);
  if (auto st = listener.Open(ep); !st) {
    return Err("listen tcp " + host + ":" + std::to_string(port) + ": " + st.error().message);
  }
  // Read back from the socket, so port 0 yields the port the system chose.
  auto local = listener.LocalEndpoint();
  std::string a = local.address().to_string();
  // Brackets keep the colons of IPv6 apart from the port, as in [::1]:80.
  if (local.address().is_v6()) a = "[" + a + "]";
  return a + ":" + std::to_string(local.port());
}

}  // namespace eth::rpc
