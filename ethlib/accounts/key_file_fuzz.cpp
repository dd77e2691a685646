// libFuzzer entry: key files (outside input: imported, copied in or dropped into a watched
// keystore folder). Reading one either fails with an error or yields a key; the work and memory
// of the key derivation stay within the documented bounds (a run past them times out).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ethlib/accounts/key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto key = eth::accounts::DecryptKey(text, "fuzz");
  if (!key && key.error().message.empty()) std::abort();  // every refusal says why
  return 0;
}
