#include "vantor/server/grpc_server.h"

#include <unistd.h>

#include <chrono>
#include <deque>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/impl/codegen/method_handler.h>
#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/impl/codegen/rpc_service_method.h>
#include <grpcpp/server_builder.h>

#include "vantor/server/address.h"
#include "vantor/types/grpc_service.h"

namespace orvane::server {

// The registered service: the eleven methods under the configured service name, each forwarded
// to the VantorApplicationServer under the application lock. Built by hand rather than from the
// generated base class because that one fixes the name to types.VantorApplication.
class GRPCServer::service final : public grpc::Service {
 public:
  service(std::string_view name, VantorApplicationServer& app, std::mutex& mu)
      : app_(app), mu_(mu) {
    add(name, "Echo", &VantorApplicationServer::Echo);
    add(name, "Flush", &VantorApplicationServer::Flush);
    add(name, "Info", &VantorApplicationServer::Info);
    add(name, "SetOption", &VantorApplicationServer::SetOption);
    add(name, "DeliverTx", &VantorApplicationServer::DeliverTx);
    add(name, "CheckTx", &VantorApplicationServer::CheckTx);
    add(name, "Query", &VantorApplicationServer::Query);
    add(name, "Commit", &VantorApplicationServer::Commit);
    add(name, "InitChain", &VantorApplicationServer::InitChain);
    add(name, "BeginBlock", &VantorApplicationServer::BeginBlock);
    add(name, "EndBlock", &VantorApplicationServer::EndBlock);
  }

 private:
  template <class Req, class Res>
  using Op = eth::Result<Res> (VantorApplicationServer::*)(VantorApplicationServer::Ctx, const Req&);

  template <class Req, class Res>
  grpc::Status call(Op<Req, Res> op, grpc::ServerContext* ctx, const Req& req, Res& res) {
    std::lock_guard lock(mu_);
    auto out = (app_.*op)(ctx, req);
    if (!out) return grpc::Status(grpc::StatusCode::UNKNOWN, out.error().what());
    res = std::move(*out);
    return grpc::Status::OK;
  }

  template <class Req, class Res>
  void add(std::string_view name, std::string_view method, Op<Req, Res> op) {
    // The runtime keeps the method path by pointer, so it lives as long as the service.
    const char* path = paths_.emplace_back(types::GRPCMethodPath(name, method)).c_str();
    using Handler = grpc::internal::RpcMethodHandler<service, Req, Res, grpc::protobuf::MessageLite,
                                                     grpc::protobuf::MessageLite>;
    AddMethod(new grpc::internal::RpcServiceMethod(
        path, grpc::internal::RpcMethod::NORMAL_RPC,
        new Handler(
            [op](service* self, grpc::ServerContext* ctx, const Req* req, Res* res) {
              return self->call(op, ctx, *req, *res);
            },
            this)));
  }

  VantorApplicationServer& app_;
  std::mutex& mu_;
  std::deque<std::string> paths_;  // stable addresses as it grows
};

GRPCServer::GRPCServer(std::string address, std::shared_ptr<VantorApplicationServer> app,
                       std::string serviceName)
    : BaseService(nullptr, "VantorServer"),
      serviceName_(std::move(serviceName)),
      app_(std::move(app)) {
  std::tie(proto_, addr_) = SplitAddress(address);
}

GRPCServer::~GRPCServer() {
  if (IsRunning()) {
    Stop();
  } else {
    OnStop();
  }
}

std::shared_ptr<GRPCServer> NewGRPCServer(std::string address,
                                          std::shared_ptr<VantorApplicationServer> app,
                                          std::string serviceName) {
  return std::make_shared<GRPCServer>(std::move(address), std::move(app), std::move(serviceName));
}

eth::Status GRPCServer::OnStart() {
  if (auto ok = types::CheckGRPCServiceName(serviceName_); !ok) return ok;
  // The runtime reports a failed bind only as a missing server, so the address is tried with
  // a listener of our own first: that gives the caller the real reason.
  std::string runtimeAddr;
  {
    auto probe = Listener::Listen(proto_, addr_);
    if (!probe) return std::unexpected(probe.error());
    runtimeAddr = proto_ == "unix" ? "unix:" + addr_ : addr_;
  }
  grpc::ServerBuilder builder;
  int port = 0;
  builder.AddListeningPort(runtimeAddr, grpc::InsecureServerCredentials(), &port);
  // Without this the runtime would share a port that another process already listens on.
  builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
  service_ = std::make_unique<service>(serviceName_, *app_, appMtx_);
  builder.RegisterService(service_.get());
  server_ = builder.BuildAndStart();
  if (!server_) {
    service_.reset();
    return eth::Err("listen " + proto_ + " " + addr_ + ": the gRPC runtime could not listen");
  }
  if (proto_ == "unix") {
    listenAddress_ = "unix://" + addr_;
  } else {
    const size_t colon = runtimeAddr.rfind(':');
    listenAddress_ = "tcp://" + runtimeAddr.substr(0, colon) + ":" + std::to_string(port);
  }
  serveThread_ = std::thread([s = server_.get()] { s->Wait(); });
  return {};
}

void GRPCServer::OnStop() {
  if (server_) server_->Shutdown(std::chrono::system_clock::now());
  if (serveThread_.joinable()) serveThread_.join();
  server_.reset();
  service_.reset();
  if (proto_ == "unix" && !listenAddress_.empty()) ::unlink(addr_.c_str());
  listenAddress_.clear();
}

}  // namespace orvane::server
