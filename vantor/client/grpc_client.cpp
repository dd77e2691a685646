/*
 * Sends Vantor requests as unary gRPC calls. DialGRPC checks the service name and address, waits
 * for the channel to connect and only then builds the client. Call picks the method from the
 * request's body, sends that body alone and puts the reply into the matching body of a response
 * envelope.
 */
#include <grpcpp/create_channel.h>
#include <grpcpp/impl/client_unary_call.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/rpc_method.h>
#include <grpcpp/security/credentials.h>

#include "vantor/client/client.h"
#include "vantor/types/grpc_service.h"

namespace orvane::client {

namespace {

// Calls each method by its path under the chosen service name; the generated stub would fix the
// name to types.VantorApplication.
class grpcClient : public Client {
 public:
  // The name is copied into a string, so the caller's view need not outlive the constructor.
  grpcClient(std::shared_ptr<grpc::Channel> channel, std::string_view service,
             std::chrono::seconds timeout)
      : channel_(std::move(channel)), service_(service), timeout_(timeout) {}

  eth::Result<types::Response> Call(const types::Request& req) override {
    types::Response res;
    grpc::Status st;
    switch (req.value_case()) {
// For kEcho this calls "Echo" with req.echo() and writes into res.mutable_echo(). The mutable
// accessor also selects that body in the response, so even an empty reply is marked as present.
#define ORVANE_CLI_CALL(Case, Method, field)                 \
  case types::Request::Case:                                 \
    st = call(#Method, req.field(), *res.mutable_##field()); \
    break;
      ORVANE_CLI_CALL(kEcho, Echo, echo)
      ORVANE_CLI_CALL(kFlush, Flush, flush)
      ORVANE_CLI_CALL(kInfo, Info, info)
      ORVANE_CLI_CALL(kSetOption, SetOption, set_option)
      ORVANE_CLI_CALL(kDeliverTx, DeliverTx, deliver_tx)
      ORVANE_CLI_CALL(kCheckTx, CheckTx, check_tx)
      ORVANE_CLI_CALL(kQuery, Query, query)
      ORVANE_CLI_CALL(kCommit, Commit, commit)
      ORVANE_CLI_CALL(kInitChain, InitChain, init_chain)
      ORVANE_CLI_CALL(kBeginBlock, BeginBlock, begin_block)
      ORVANE_CLI_CALL(kEndBlock, EndBlock, end_block)
#undef ORVANE_CLI_CALL
      case types::Request::VALUE_NOT_SET:
        return eth::Err("a request without a body has no gRPC method");
    }
    if (!st.ok()) return eth::Err("grpc: " + st.error_message());
    return res;
  }

 private:
  // Blocks until the reply, an error or the deadline.
  template <class Req, class Res>
  grpc::Status call(std::string_view method, const Req& req, Res& res) {
    // Kept in a local because the RpcMethod is given a raw pointer to its characters, which must
    // stay valid during the call.
    const std::string path = types::GRPCMethodPath(service_, method);
    grpc::internal::RpcMethod rpc(path.c_str(), grpc::internal::RpcMethod::NORMAL_RPC, channel_);
    grpc::ClientContext ctx;
    // A deadline is a point in time, so it is computed per call and each request gets the full
    // timeout.
    ctx.set_deadline(std::chrono::system_clock::now() + timeout_);
    return grpc::internal::BlockingUnaryCall<Req, Res, grpc::protobuf::MessageLite,
                                             grpc::protobuf::MessageLite>(channel_.get(), rpc,
                                                                          &ctx, req, &res);
  }

  std::shared_ptr<grpc::Channel> channel_;
  std::string service_;
  std::chrono::seconds timeout_;
};

}  // namespace

eth::Result<std::unique_ptr<Client>> DialGRPC(const std::string& address, std::chrono::seconds timeout,
                                              std::string_view service) {
  // Checked before connecting, so a malformed name fails at once.
  if (auto ok = types::CheckGRPCServiceName(service); !ok) return std::unexpected(ok.error());
  const size_t sep = address.find("://");
  if (sep == std::string::npos) return eth::Err("invalid address " + address + ": expected tcp://host:port or unix://path");
  const std::string proto = address.substr(0, sep), where = address.substr(sep + 3);
  std::string target;
  if (proto == "tcp") {
    target = where;
  } else if (proto == "unix") {
    target = "unix:" + where;
  } else {
    return eth::Err("unknown network " + proto);
  }
  auto channel = grpc::CreateChannel(target, grpc::InsecureChannelCredentials());
  // Channels connect lazily; waiting here makes an unreachable server a dial error instead of a
  // failure of the first call.
  if (!channel->WaitForConnected(std::chrono::system_clock::now() + timeout)) {
    return eth::Err("dial grpc " + address + ": could not connect");
  }
  return std::unique_ptr<Client>(new grpcClient(channel, service, timeout));
}

}  // namespace orvane::client
