#pragma once
// The Vantor protocol messages (generated from types.proto) and the operations on result codes.

#include <string>

#include "vantor/types/types.pb.h"  // IWYU pragma: export

namespace types {

// IsOK is true exactly for the success code.
inline bool IsOK(CodeType code) { return code == CodeType::OK; }

// String gives the enumerator's name, or the decimal value for a number without a name:
// codes travel unchanged, so a peer may send values this build does not know.
std::string String(CodeType code);

}  // namespace types
