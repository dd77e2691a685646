#pragma once
// Chain files: blocks written one after another in their RLP encoding, gzip-compressed when the
// file name ends in ".gz". admin_exportChain and admin_importChain read and write them.

#include <cstdint>
#include <string>

#include "ethlib/core/blockchain.h"

namespace eth::ethapi {

// ExportChain writes the canonical blocks first..last to path. An existing file is never
// overwritten.
Status ExportChain(const BlockChain& chain, const std::string& path, uint64_t first, uint64_t last);

// ImportChain inserts the blocks of path into chain, in batches; blocks already known are
// skipped. Errors name the failing block: "import failed at block N: <why>".
Status ImportChain(BlockChain& chain, const std::string& path);

}  // namespace eth::ethapi
