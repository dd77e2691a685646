#pragma once
// Strategy: the application's extension point for who receives the rewards and fees of the
// blocks this node builds, and for how the consensus validator set changes. No policy ships with
// the node: the application runs with an absent strategy and fixed defaults (see app/).

#include <memory>
#include <vector>

#include "ethlib/common/fixed_bytes.h"
#include "ethlib/core/types/transaction.h"
#include "vantor/types/types.h"

namespace types {

class MinerRewardStrategy {
 public:
  virtual ~MinerRewardStrategy() = default;
  // Receiver is the beneficiary of the blocks built from now on.
  virtual eth::Address Receiver() = 0;
};

class ValidatorsStrategy {
 public:
  virtual ~ValidatorsStrategy() = default;
  // CollectTx observes one transaction the block applied.
  virtual void CollectTx(const eth::Transaction& tx) = 0;
  // GetUpdatedValidators: the validator changes to report at the end of a block.
  virtual std::vector<Validator> GetUpdatedValidators() = 0;
  // SetValidators receives the initial validator set.
  virtual void SetValidators(const std::vector<Validator>& validators) = 0;
};

// Strategy forwards each operation to the member that declares it; both members must be present.
struct Strategy {
  std::shared_ptr<MinerRewardStrategy> minerReward;
  std::shared_ptr<ValidatorsStrategy> validators;

  eth::Address Receiver() const { return minerReward->Receiver(); }
  void CollectTx(const eth::Transaction& tx) const { validators->CollectTx(tx); }
  std::vector<Validator> GetUpdatedValidators() const { return validators->GetUpdatedValidators(); }
  void SetValidators(const std::vector<Validator>& v) const { validators->SetValidators(v); }
};

}  // namespace types
