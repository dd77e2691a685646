#include "vantor/server/grpc_server.h"

#include <unistd.h>

#include <chrono>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include "vantor/server/address.h"
#include "vantor/types/types.grpc.pb.h"

namespace orvane::server {

// The registered service: forwards each method to the VantorApplicationServer under the
// application lock.
class GRPCServer::service final : public types::VantorApplication::Service {
 public:
  service(VantorApplicationServer& app, std::mutex& mu) : app_(app), mu_(mu) {}

#define ORVANE_VANTOR_METHOD(Name)                                                       \
  grpc::Status Name(grpc::ServerContext* ctx, const types::Request##Name* req,           \
                    types::Response##Name* res) override {                               \
    std::lock_guard lock(mu_);                                                           \
    auto out = app_.Name(ctx, *req);                                                     \
    if (!out) return grpc::Status(grpc::StatusCode::UNKNOWN, out.error().what());       \
    *res = std::move(*out);                                                              \
    return grpc::Status::OK;                                                             \
  }
  ORVANE_VANTOR_METHOD(Echo)
  ORVANE_VANTOR_METHOD(Flush)
  ORVANE_VANTOR_METHOD(Info)
  ORVANE_VANTOR_METHOD(SetOption)
  ORVANE_VANTOR_METHOD(DeliverTx)
  ORVANE_VANTOR_METHOD(CheckTx)
  ORVANE_VANTOR_METHOD(Query)
  ORVANE_VANTOR_METHOD(Commit)
  ORVANE_VANTOR_METHOD(InitChain)
  ORVANE_VANTOR_METHOD(BeginBlock)
  ORVANE_VANTOR_METHOD(EndBlock)
#undef ORVANE_VANTOR_METHOD

 private:
  VantorApplicationServer& app_;
  std::mutex& mu_;
};

GRPCServer::GRPCServer(std::string address, std::shared_ptr<VantorApplicationServer> app)
    : BaseService(nullptr, "VantorServer"), app_(std::move(app)) {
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
                                          std::shared_ptr<VantorApplicationServer> app) {
  return std::make_shared<GRPCServer>(std::move(address), std::move(app));
}

eth::Status GRPCServer::OnStart() {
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
  service_ = std::make_unique<service>(*app_, appMtx_);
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
