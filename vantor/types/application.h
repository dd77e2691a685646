#pragma once
// Application: the operations a Vantor server calls on the state machine. Servers call it one
// operation at a time. No operation fails other than through its result: a failing
// transaction is a Result with a non-zero code, a failing query a ResponseQuery with a
// non-zero code. Echo and Flush are answered by the servers and never reach it.

#include <cstdint>
#include <string>

#include <google/protobuf/repeated_ptr_field.h>

#include "ethlib/common/bytes.h"
#include "vantor/types/result.h"
#include "vantor/types/types.h"

namespace types {

using Validators = google::protobuf::RepeatedPtrField<Validator>;

class Application {
 public:
  virtual ~Application() = default;

  // `header` is null when the consensus node did not send one.
  virtual void BeginBlock(eth::BytesView hash, const Header* header) = 0;
  virtual Result CheckTx(eth::BytesView tx) = 0;
  virtual Result Commit() = 0;
  virtual Result DeliverTx(eth::BytesView tx) = 0;
  virtual ResponseEndBlock EndBlock(uint64_t height) = 0;
  virtual ResponseInfo Info() = 0;
  virtual void InitChain(const Validators& validators) = 0;
  virtual ResponseQuery Query(const RequestQuery& req) = 0;
  // Returns the log text of the answer.
  virtual std::string SetOption(const std::string& key, const std::string& value) = 0;
};

// BaseApplication answers every operation with an empty success; test doubles and small
// applications override what they need.
class BaseApplication : public Application {
 public:
  void BeginBlock(eth::BytesView, const Header*) override {}
  Result CheckTx(eth::BytesView) override { return ResultOK; }
  Result Commit() override { return ResultOK; }
  Result DeliverTx(eth::BytesView) override { return ResultOK; }
  ResponseEndBlock EndBlock(uint64_t) override { return {}; }
  ResponseInfo Info() override { return {}; }
  void InitChain(const Validators&) override {}
  ResponseQuery Query(const RequestQuery&) override { return {}; }
  std::string SetOption(const std::string&, const std::string&) override { return ""; }
};

}  // namespace types
