#pragma once
// URIClient: the consensus node's RPC in its URI form. Every call is an HTTP POST of
// form-encoded arguments to "/<method>" over the configured tcp:// or unix:// address; every
// answer is a JSON object with a result or an error text.
//
// The client never waits without bound: connecting and each exchange have deadlines and the
// answer's size is capped, so a silent, slow or flooding endpoint ends the call with an error.

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rpc/lib/client/http_client.h"

namespace orvane::rpcclient {

namespace detail {
class URIConn;
}

struct URIClientOptions {
  std::chrono::milliseconds dialTimeout{5000};
  // The whole exchange of one call: writing the request and reading the answer.
  std::chrono::milliseconds callTimeout{10000};
  size_t maxAnswerBytes = 4 * 1024 * 1024;
  // Idle connections kept for reuse; more may be open while calls run at once.
  size_t maxIdleConns = 16;
};

class URIClient : public HTTPClient {
 public:
  ~URIClient() override;
  eth::Result<nlohmann::json> Call(const std::string& method, const Args& args) override;

  // The base URL ("http://" and the host part) and the transport the client dials.
  const std::string& Address() const { return address_; }
  const std::string& Network() const { return network_; }
  const std::string& DialAddress() const { return dialAddress_; }

 private:
  friend std::shared_ptr<URIClient> NewURIClient(const std::string&, URIClientOptions);
  URIClient(std::string network, std::string dialAddress, URIClientOptions options);
  eth::Result<std::string> post(const std::string& method, const std::string& body);

  std::string network_;
  std::string dialAddress_;
  std::string host_;     // the URL host part: the dial address with "/" made "."
  std::string address_;  // "http://" + host_
  URIClientOptions options_;
  std::unique_ptr<detail::URIConn> takeIdle();
  void keepIdle(std::unique_ptr<detail::URIConn> conn);

  // Kept-alive connections not in use: each call takes one (or dials), so calls from several
  // threads run side by side on connections of their own.
  std::mutex mu_;
  std::vector<std::unique_ptr<detail::URIConn>> idle_;
};

// NewURIClient builds the client for "tcp://host:port" or "unix:///path". An address without
// "://" is a broken configuration and stops the process (sanity failure).
std::shared_ptr<URIClient> NewURIClient(const std::string& remote, URIClientOptions options = {});

// The pieces of a call, exposed for tests.
// ArgsToURLValues: an application/x-www-form-urlencoded body, one field per argument.
eth::Result<std::string> ArgsToURLValues(const Args& args);
// ArgText is one argument's text form: "0x%X" for bytes, the JSON text otherwise.
std::string ArgText(const Arg& arg);
// UnmarshalResponseBytes judges an answer body.
eth::Result<nlohmann::json> UnmarshalResponseBytes(std::string_view body);

}  // namespace orvane::rpcclient
