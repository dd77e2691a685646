#include "ethlib/log/value.h"

namespace eth::log {

Value Value::Resolve() const {
  Value v = *this;
  // A lazy value may itself produce a lazy value; a bounded loop keeps a cycle from hanging.
  for (int i = 0; i < 16 && v.kind() == Kind::Lazy; ++i) {
    const auto& fn = std::get<8>(v.v_).fn;
    v = fn ? fn() : Value();
  }
  if (v.kind() == Kind::Lazy) return Value();
  return v;
}

}  // namespace eth::log
