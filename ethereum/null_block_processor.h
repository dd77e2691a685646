#pragma once
// NullBlockProcessor: the block validator the backend installs. Blocks are decided by consensus
// and built here, so neither the body nor the resulting state is checked again at insertion.

#include "ethlib/core/block_validator.h"

namespace orvane::ethereum {

class NullBlockProcessor : public eth::Validator {
 public:
  eth::Status ValidateBody(const eth::Block&) const override { return {}; }
  eth::Status ValidateState(const eth::Block&, eth::state::StateDB&, const eth::Receipts&,
                            uint64_t) const override {
    return {};
  }
};

}  // namespace orvane::ethereum
