/*
 * Names codes through protobuf's generated enum tables, so a new enumerator needs no change here.
 */
#include "vantor/types/types.h"

namespace types {

std::string String(CodeType code) {
  if (CodeType_IsValid(static_cast<int>(code))) return CodeType_Name(code);
  return std::to_string(static_cast<int>(code));
}

}  // namespace types
