#pragma once
// Errors of the key store. Callers branch on the code (a wrong passphrase can be retried, an
// ambiguous address can be resolved by trying every matching file), so the error carries more
// than its text.

#include <expected>
#include <string>
#include <vector>

#include "ethlib/accounts/account.h"
#include "ethlib/common/error.h"

namespace eth::accounts {

enum class KeyStoreErrc {
  kNoMatch,        // "no key for given address or file"
  kDecrypt,        // "could not decrypt key with given passphrase"
  kAmbiguous,      // "multiple keys match address (...)"
  kLocked,         // "authentication needed: password or unlock"
  kAlreadyExists,  // "account already exists"
  kOther,          // I/O, malformed key files, unsupported parameters
};

struct KeyStoreError {
  KeyStoreErrc code = KeyStoreErrc::kOther;
  std::string message;
  // Set for kAmbiguous: the address asked for and every account whose key file holds it, in
  // key-file path order.
  Address address;
  std::vector<Account> matches;

  const std::string& what() const { return message; }
  Error ToError() const { return Error(message); }
};

template <typename T>
using KsResult = std::expected<T, KeyStoreError>;
using KsStatus = std::expected<void, KeyStoreError>;

inline constexpr const char* kErrNoMatch = "no key for given address or file";
inline constexpr const char* kErrDecrypt = "could not decrypt key with given passphrase";
inline constexpr const char* kErrLocked = "authentication needed: password or unlock";
inline constexpr const char* kErrAlreadyExists = "account already exists";

std::unexpected<KeyStoreError> KsErr(KeyStoreErrc code, std::string message);
std::unexpected<KeyStoreError> KsErr(KeyStoreErrc code);   // the code's fixed text
std::unexpected<KeyStoreError> KsErr(const Error& other);  // kOther
// AmbiguousAddrError: "multiple keys match address (<url>, <url>...)".
KeyStoreError AmbiguousAddrError(const Address& address, std::vector<Account> matches);

}  // namespace eth::accounts
