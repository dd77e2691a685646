#include "ethlib/core/txpool/tx_pool.h"

namespace eth::txpool {

TxPool::~TxPool() = default;

}  // namespace eth::txpool
