#include "app/app.h"
#include "ethlib/core/types/signer.h"

namespace orvane::app {

std::function<void()> OrvaneApplication::Prepare(const ::types::Request& req) {
  const std::string* bytes = nullptr;
  if (req.has_check_tx()) bytes = &req.check_tx().tx();
  if (req.has_deliver_tx()) bytes = &req.deliver_tx().tx();
  if (bytes == nullptr || bytes->empty()) return {};
  // Recovery is by far the largest part of admitting a transaction and depends on nothing but
  // its bytes; the rule it names decides it the same way the admission and block rules do.
  return [bytes] {
    auto tx = decodeTx(eth::AsView(*bytes));
    if (tx) (void)eth::SignerForTransaction(*tx).Sender(*tx);
  };
}

}  // namespace orvane::app
