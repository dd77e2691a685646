/*
 * Adapts an Application to the per-method gRPC interface: each method unpacks its request, calls
 * the application and returns a bare body instead of an envelope. Echo and Flush answer without
 * the application. No lock is taken here; GRPCServer holds its mutex around each call it forwards.
 */
#include "vantor/server/grpc_server.h"
#include "vantor/types/messages.h"

namespace orvane::server {

eth::Result<types::ResponseBeginBlock> GRPCApplication::BeginBlock(Ctx, const types::RequestBeginBlock& req) {
  // An absent header is passed as null, as in Dispatch. The pointer refers to req and lasts only
  // for this call.
  app_->BeginBlock(eth::AsView(req.hash()), req.has_header() ? &req.header() : nullptr);
  return types::ResponseBeginBlock();
}

eth::Result<types::ResponseCheckTx> GRPCApplication::CheckTx(Ctx, const types::RequestCheckTx& req) {
  // The Body helpers build the bare message, where Dispatch uses the ToResponse ones for an
  // envelope.
  return types::ToCheckTxBody(app_->CheckTx(eth::AsView(req.tx())));
}

eth::Result<types::ResponseCommit> GRPCApplication::Commit(Ctx, const types::RequestCommit&) {
  return types::ToCommitBody(app_->Commit());
}

eth::Result<types::ResponseDeliverTx> GRPCApplication::DeliverTx(Ctx, const types::RequestDeliverTx& req) {
  return types::ToDeliverTxBody(app_->DeliverTx(eth::AsView(req.tx())));
}

eth::Result<types::ResponseEcho> GRPCApplication::Echo(Ctx, const types::RequestEcho& req) {
  types::ResponseEcho res;
  res.set_message(req.message());
  return res;
}

eth::Result<types::ResponseEndBlock> GRPCApplication::EndBlock(Ctx, const types::RequestEndBlock& req) {
  return app_->EndBlock(req.height());
}

eth::Result<types::ResponseFlush> GRPCApplication::Flush(Ctx, const types::RequestFlush&) {
  // There is nothing to push out, because a unary call delivers its own response.
  return types::ResponseFlush();
}

eth::Result<types::ResponseInfo> GRPCApplication::Info(Ctx, const types::RequestInfo&) {
  return app_->Info();
}

eth::Result<types::ResponseInitChain> GRPCApplication::InitChain(Ctx, const types::RequestInitChain& req) {
  app_->InitChain(req.validators());
  return types::ResponseInitChain();
}

eth::Result<types::ResponseQuery> GRPCApplication::Query(Ctx, const types::RequestQuery& req) {
  return app_->Query(req);
}

eth::Result<types::ResponseSetOption> GRPCApplication::SetOption(Ctx, const types::RequestSetOption& req) {
  types::ResponseSetOption res;
  // The application's answer is plain text and travels in the log field.
  res.set_log(app_->SetOption(req.key(), req.value()));
  return res;
}

}  // namespace orvane::server
