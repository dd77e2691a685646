#pragma once
// An account: an address and, where known, the URL of the key file or device holding its key.

#include <string>

#include "ethlib/accounts/url.h"
#include "ethlib/common/fixed_bytes.h"

namespace eth::accounts {

struct Account {
  Address address;
  URL url;  // empty when only the address is known

  bool operator==(const Account&) const = default;
};

}  // namespace eth::accounts
