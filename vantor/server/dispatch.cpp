/*
 * Turns a request envelope into a response envelope: one switch picks the application call and
 * wraps its result in the matching response kind. It keeps no state, so ordering and locking rest
 * with the caller.
 */
#include "vantor/server/dispatch.h"

#include "vantor/types/messages.h"

namespace orvane::server {

types::Response Dispatch(types::Application& app, const types::Request& req) {
  using types::Request;
  switch (req.value_case()) {
    case Request::kEcho:
      return types::ToResponseEcho(req.echo().message());
    case Request::kFlush:
      return types::ToResponseFlush();
    case Request::kInfo:
      return types::ToResponseInfo(app.Info());
    case Request::kSetOption:
      return types::ToResponseSetOption(app.SetOption(req.set_option().key(), req.set_option().value()));
    case Request::kDeliverTx:
      return types::ToResponseDeliverTx(app.DeliverTx(eth::AsView(req.deliver_tx().tx())));
    case Request::kCheckTx:
      return types::ToResponseCheckTx(app.CheckTx(eth::AsView(req.check_tx().tx())));
    case Request::kCommit:
      return types::ToResponseCommit(app.Commit());
    case Request::kQuery:
      return types::ToResponseQuery(app.Query(req.query()));
    // The application returns nothing here, so the response only confirms that the call has
    // finished.
    case Request::kInitChain:
      app.InitChain(req.init_chain().validators());
      return types::ToResponseInitChain();
    case Request::kBeginBlock: {
      const auto& body = req.begin_block();
      // The header pointer is null when the request has none. It points into req, so it must not
      // be kept beyond the call.
      app.BeginBlock(eth::AsView(body.hash()), body.has_header() ? &body.header() : nullptr);
      return types::ToResponseBeginBlock();
    }
    case Request::kEndBlock:
      return types::ToResponseEndBlock(app.EndBlock(req.end_block().height()));
    case Request::VALUE_NOT_SET:
      break;
  }
  // Reached for an empty envelope and for any kind without a case above.
  return types::ToResponseException("Unknown request");
}

}  // namespace orvane::server
