/*
 * Packs operation arguments and results into protobuf envelopes. Each envelope builder starts from
 * an empty message and touches one body through its mutable_ accessor, which both selects that
 * body and gives access to its fields. Results go through one shared helper, so the enveloped and
 * bare forms of DeliverTx, CheckTx and Commit carry the same fields. Nothing is validated here,
 * and no state is kept between calls.
 */
#include "vantor/types/messages.h"

#include <utility>

namespace types {

namespace {

// Protobuf holds bytes fields as std::string; copying by range keeps zero bytes, at which a C
// string would end.
std::string bytesString(eth::BytesView b) { return std::string(b.begin(), b.end()); }

// Works for a body type with code, data and log setters. Default values are not written on the
// wire, so ResultOK gives a body that is selected but empty.
template <typename Body>
void fillResult(const Result& r, Body* body) {
  body->set_code(r.Code);
  body->set_data(bytesString(r.Data));
  body->set_log(r.Log);
}

}  // namespace

Request ToRequestEcho(std::string message) {
  Request req;
  req.mutable_echo()->set_message(std::move(message));
  return req;
}

Request ToRequestFlush() {
  Request req;
  // The call matters even though its return value is dropped: it selects the body. Without it
  // value_case() would stay VALUE_NOT_SET and the envelope would encode to no bytes.
  req.mutable_flush();
  return req;
}

Request ToRequestInfo() {
  Request req;
  req.mutable_info();
  return req;
}

Request ToRequestSetOption(std::string key, std::string value) {
  Request req;
  req.mutable_set_option()->set_key(std::move(key));
  // This second mutable_set_option() returns the body selected above, so the key is kept.
  req.mutable_set_option()->set_value(std::move(value));
  return req;
}

Request ToRequestDeliverTx(eth::BytesView tx) {
  Request req;
  req.mutable_deliver_tx()->set_tx(bytesString(tx));
  return req;
}

Request ToRequestCheckTx(eth::BytesView tx) {
  Request req;
  req.mutable_check_tx()->set_tx(bytesString(tx));
  return req;
}

Request ToRequestCommit() {
  Request req;
  req.mutable_commit();
  return req;
}

Request ToRequestQuery(RequestQuery query) {
  Request req;
  *req.mutable_query() = std::move(query);
  return req;
}

Request ToRequestInitChain(const Validators& validators) {
  Request req;
  *req.mutable_init_chain()->mutable_validators() = validators;
  return req;
}

Request ToRequestBeginBlock(eth::BytesView hash, const Header* header) {
  Request req;
  auto* body = req.mutable_begin_block();
  body->set_hash(bytesString(hash));
  // mutable_header() marks the header present even if all its fields are default, so the call must
  // stay behind the null check.
  if (header != nullptr) *body->mutable_header() = *header;
  return req;
}

Request ToRequestEndBlock(uint64_t height) {
  Request req;
  req.mutable_end_block()->set_height(height);
  return req;
}

Response ToResponseException(std::string error) {
  Response res;
  res.mutable_exception()->set_error(std::move(error));
  return res;
}

Response ToResponseEcho(std::string message) {
  Response res;
  res.mutable_echo()->set_message(std::move(message));
  return res;
}

Response ToResponseFlush() {
  Response res;
  res.mutable_flush();
  return res;
}

Response ToResponseInfo(ResponseInfo info) {
  Response res;
  *res.mutable_info() = std::move(info);
  return res;
}

Response ToResponseSetOption(std::string log) {
  Response res;
  res.mutable_set_option()->set_log(std::move(log));
  return res;
}

Response ToResponseDeliverTx(const Result& result) {
  Response res;
  fillResult(result, res.mutable_deliver_tx());
  return res;
}

Response ToResponseCheckTx(const Result& result) {
  Response res;
  fillResult(result, res.mutable_check_tx());
  return res;
}

Response ToResponseCommit(const Result& result) {
  Response res;
  fillResult(result, res.mutable_commit());
  return res;
}

Response ToResponseQuery(ResponseQuery query) {
  Response res;
  *res.mutable_query() = std::move(query);
  return res;
}

Response ToResponseInitChain() {
  Response res;
  res.mutable_init_chain();
  return res;
}

Response ToResponseBeginBlock() {
  Response res;
  res.mutable_begin_block();
  return res;
}

Response ToResponseEndBlock(ResponseEndBlock end) {
  Response res;
  *res.mutable_end_block() = std::move(end);
  return res;
}

ResponseDeliverTx ToDeliverTxBody(const Result& result) {
  ResponseDeliverTx body;
  fillResult(result, &body);
  return body;
}

ResponseCheckTx ToCheckTxBody(const Result& result) {
  ResponseCheckTx body;
  fillResult(result, &body);
  return body;
}

ResponseCommit ToCommitBody(const Result& result) {
  ResponseCommit body;
  fillResult(result, &body);
  return body;
}

}  // namespace types
