#pragma once
// The Vantor protocol as a gRPC service (types.VantorApplication unless configured otherwise):
// one unary method per request kind, the same bodies as the socket transport, no envelopes and
// no exception.

#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <grpcpp/server.h>
#include <grpcpp/server_context.h>

#include "common/service.h"
#include "ethlib/common/error.h"
#include "vantor/types/application.h"
#include "vantor/types/grpc_service.h"
#include "vantor/types/types.h"

namespace orvane::server {

// VantorApplicationServer: what the registered service calls, one operation per method. An
// error becomes the call's error status.
class VantorApplicationServer {
 public:
  virtual ~VantorApplicationServer() = default;
  using Ctx = grpc::ServerContext*;
  virtual eth::Result<types::ResponseBeginBlock> BeginBlock(Ctx, const types::RequestBeginBlock&) = 0;
  virtual eth::Result<types::ResponseCheckTx> CheckTx(Ctx, const types::RequestCheckTx&) = 0;
  virtual eth::Result<types::ResponseCommit> Commit(Ctx, const types::RequestCommit&) = 0;
  virtual eth::Result<types::ResponseDeliverTx> DeliverTx(Ctx, const types::RequestDeliverTx&) = 0;
  virtual eth::Result<types::ResponseEcho> Echo(Ctx, const types::RequestEcho&) = 0;
  virtual eth::Result<types::ResponseEndBlock> EndBlock(Ctx, const types::RequestEndBlock&) = 0;
  virtual eth::Result<types::ResponseFlush> Flush(Ctx, const types::RequestFlush&) = 0;
  virtual eth::Result<types::ResponseInfo> Info(Ctx, const types::RequestInfo&) = 0;
  virtual eth::Result<types::ResponseInitChain> InitChain(Ctx, const types::RequestInitChain&) = 0;
  virtual eth::Result<types::ResponseQuery> Query(Ctx, const types::RequestQuery&) = 0;
  virtual eth::Result<types::ResponseSetOption> SetOption(Ctx, const types::RequestSetOption&) = 0;
};

// GRPCApplication adapts an Application; it ignores the call context and never fails.
class GRPCApplication : public VantorApplicationServer {
 public:
  explicit GRPCApplication(std::shared_ptr<types::Application> app) : app_(std::move(app)) {}
  eth::Result<types::ResponseBeginBlock> BeginBlock(Ctx, const types::RequestBeginBlock&) override;
  eth::Result<types::ResponseCheckTx> CheckTx(Ctx, const types::RequestCheckTx&) override;
  eth::Result<types::ResponseCommit> Commit(Ctx, const types::RequestCommit&) override;
  eth::Result<types::ResponseDeliverTx> DeliverTx(Ctx, const types::RequestDeliverTx&) override;
  eth::Result<types::ResponseEcho> Echo(Ctx, const types::RequestEcho&) override;
  eth::Result<types::ResponseEndBlock> EndBlock(Ctx, const types::RequestEndBlock&) override;
  eth::Result<types::ResponseFlush> Flush(Ctx, const types::RequestFlush&) override;
  eth::Result<types::ResponseInfo> Info(Ctx, const types::RequestInfo&) override;
  eth::Result<types::ResponseInitChain> InitChain(Ctx, const types::RequestInitChain&) override;
  eth::Result<types::ResponseQuery> Query(Ctx, const types::RequestQuery&) override;
  eth::Result<types::ResponseSetOption> SetOption(Ctx, const types::RequestSetOption&) override;

 private:
  std::shared_ptr<types::Application> app_;
};

// GRPCServer serves `app` on "tcp://host:port" or "unix:///path". The runtime runs calls on
// threads of its own; the server takes one lock around every call into `app`, so the
// application sees one operation at a time, as on the socket transport. It logs nothing of
// its own. The methods are registered under `serviceName`; a start with a name that is not
// package.Service fails.
class GRPCServer : public common::BaseService {
 public:
  GRPCServer(std::string address, std::shared_ptr<VantorApplicationServer> app,
             std::string serviceName = std::string(types::kDefaultGRPCService));
  ~GRPCServer() override;

  eth::Status OnStart() override;
  void OnStop() override;

  // The address actually listened on, empty before a start.
  std::string ListenAddress() const { return listenAddress_; }

 private:
  class service;

  std::string proto_;
  std::string addr_;
  std::string serviceName_;
  std::shared_ptr<VantorApplicationServer> app_;
  std::mutex appMtx_;
  std::unique_ptr<service> service_;
  std::unique_ptr<grpc::Server> server_;
  std::thread serveThread_;
  std::string listenAddress_;
};

std::shared_ptr<GRPCServer> NewGRPCServer(
    std::string address, std::shared_ptr<VantorApplicationServer> app,
    std::string serviceName = std::string(types::kDefaultGRPCService));

}  // namespace orvane::server
