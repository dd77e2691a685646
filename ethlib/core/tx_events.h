#pragma once
// Events the transaction pool posts on the event mux.

#include "ethlib/core/types/transaction.h"

namespace eth {

// TxPreEvent: a transaction entered the pool's executable set (one event per transaction, in
// nonce order per account). Transaction forwarding and the pending-transaction filters read it.
struct TxPreEvent {
  Transaction tx;
};

}  // namespace eth
