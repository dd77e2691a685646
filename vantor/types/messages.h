#pragma once
// Building request and response envelopes. An envelope carries at most one body; ask it which
// with value_case() (VALUE_NOT_SET when it carries none).

#include <cstdint>
#include <string>

#include "ethlib/common/bytes.h"
#include "vantor/types/application.h"
#include "vantor/types/result.h"
#include "vantor/types/types.h"

namespace types {

Request ToRequestEcho(std::string message);
Request ToRequestFlush();
Request ToRequestInfo();
Request ToRequestSetOption(std::string key, std::string value);
Request ToRequestDeliverTx(eth::BytesView tx);
Request ToRequestCheckTx(eth::BytesView tx);
Request ToRequestCommit();
Request ToRequestQuery(RequestQuery query);
Request ToRequestInitChain(const Validators& validators);
// `header` null leaves the header absent.
Request ToRequestBeginBlock(eth::BytesView hash, const Header* header);
Request ToRequestEndBlock(uint64_t height);

Response ToResponseException(std::string error);
Response ToResponseEcho(std::string message);
Response ToResponseFlush();
Response ToResponseInfo(ResponseInfo info);
Response ToResponseSetOption(std::string log);
Response ToResponseDeliverTx(const Result& result);
Response ToResponseCheckTx(const Result& result);
Response ToResponseCommit(const Result& result);
Response ToResponseQuery(ResponseQuery query);
Response ToResponseInitChain();
Response ToResponseBeginBlock();
Response ToResponseEndBlock(ResponseEndBlock end);

// The same bodies without the envelope, as the gRPC service answers them.
ResponseDeliverTx ToDeliverTxBody(const Result& result);
ResponseCheckTx ToCheckTxBody(const Result& result);
ResponseCommit ToCommitBody(const Result& result);

}  // namespace types
