#pragma once
// AccessListTracer collects the accounts and storage slots an execution touches, as
// eth_createAccessList reports them: every account read or called and every slot loaded or
// stored, less the sender, the recipient (or created contract) and the precompiles, which are
// warm anyway.

#include <map>
#include <set>

#include "ethlib/core/types/access_list.h"
#include "ethlib/vm/evm.h"
#include "ethlib/vm/tracer.h"

namespace eth::ethapi {

class AccessListTracer : public vm::Tracer {
 public:
  // start: the list to extend (the caller's own, or the previous round's).
  AccessListTracer(const AccessList& start, const Address& from, std::vector<Address> precompiles);

  void CaptureEnter(const vm::Message&) override {}
  void CaptureExit(const vm::Message&, const vm::ExecResult&) override {}
  void CaptureState(vm::Host& host, const vm::StepState& step) override;

  // List is the collected list in address and key order.
  AccessList List() const;

 private:
  void addAddress(const Address& a);

  std::map<Address, std::set<Hash>> touched_;
  std::set<Address> excluded_;
  bool sawTop_ = false;
};

}  // namespace eth::ethapi
