#include "ethlib/core/types/amount.h"

namespace eth {

std::string ToDecimal(const uint512& v) {
  // Decimal conversion goes through the library's arbitrary-precision type; printing digit by
  // digit here keeps that out of every includer.
  if (v == 0) return "0";
  std::string out;
  uint512 x = v;
  while (x != 0) {
    out.push_back(char('0' + static_cast<unsigned>(x % 10)));
    x /= 10;
  }
  return std::string(out.rbegin(), out.rend());
}

}  // namespace eth
