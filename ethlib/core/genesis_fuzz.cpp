// libFuzzer entry: genesis files. A file is either refused with a message or gives a block 0
// that is written to an empty database and then found there again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ethlib/core/genesis.h"
#include "ethlib/db/memory_database.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto genesis = eth::Genesis::FromJson(text);
  if (!genesis) {
    if (genesis.error().message.empty()) std::abort();
    return 0;
  }
  eth::db::MemoryDatabase db;
  auto first = eth::SetupGenesisBlock(db, &*genesis);
  if (!first) return 0;
  auto again = eth::SetupGenesisBlock(db, &*genesis);
  if (!again || again->hash != first->hash) std::abort();  // the same file sets up the same chain
  return 0;
}
