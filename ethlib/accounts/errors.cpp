/*
 * Builds the key store's error values. The shorter KsErr overloads end in the two-argument one,
 * which wraps code and text in std::unexpected so that a function returning a KsResult can return
 * it directly. AmbiguousAddrError returns the bare error instead, with the address and matches
 * filled in as well.
 */
#include "ethlib/accounts/errors.h"

namespace eth::accounts {

std::unexpected<KeyStoreError> KsErr(KeyStoreErrc code, std::string message) {
  KeyStoreError e;
  e.code = code;
  e.message = std::move(message);
  return std::unexpected(std::move(e));
}

std::unexpected<KeyStoreError> KsErr(KeyStoreErrc code) {
  switch (code) {
    case KeyStoreErrc::kNoMatch:
      return KsErr(code, kErrNoMatch);
    case KeyStoreErrc::kDecrypt:
      return KsErr(code, kErrDecrypt);
    case KeyStoreErrc::kLocked:
      return KsErr(code, kErrLocked);
    case KeyStoreErrc::kAlreadyExists:
      return KsErr(code, kErrAlreadyExists);
    case KeyStoreErrc::kAmbiguous:
      return KsErr(code, "multiple keys match address");
    case KeyStoreErrc::kOther:
      break;
  }
  return KsErr(code, "key store error");
}

std::unexpected<KeyStoreError> KsErr(const Error& other) {
  return KsErr(KeyStoreErrc::kOther, other.message);
}

KeyStoreError AmbiguousAddrError(const Address& address, std::vector<Account> matches) {
  KeyStoreError e;
  e.code = KeyStoreErrc::kAmbiguous;
  std::string files;
  for (size_t i = 0; i < matches.size(); ++i) {
    if (i > 0) files += ", ";
    files += matches[i].url.String();
  }
  e.message = "multiple keys match address (" + files + ")";
  e.address = address;
  // Moved only after the loop above has read the URLs. Two matches a and b give the text "(a, b)".
  e.matches = std::move(matches);
  return e;
}

}  // namespace eth::accounts
