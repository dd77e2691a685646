#pragma once
// Unlocking the accounts named by the unlock flag at start. Passphrases come from the password
// file (one per line) or from the terminal; every account gets three attempts; a failure that
// retyping cannot fix ends the process. When one address has several key files, the passphrase
// is tried against all of them and the user is told which files to remove.

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/orvane/passphrase_prompt.h"
#include "ethlib/accounts/key_store.h"
#include "ethlib/accounts/secret.h"

namespace orvane::cmd {

using PasswordList = std::vector<eth::accounts::SecretString>;

// Where unlocking talks to the user. fatal must not return (the process's FatalExit).
struct UnlockIO {
  std::ostream* out = nullptr;             // prompts and the duplicate-file report
  PassphrasePrompter* prompter = nullptr;  // interactive passphrases
  std::function<void(const std::string& message)> fatal;
};

// DefaultUnlockIO: standard output, the process's terminal prompter, FatalExit.
UnlockIO DefaultUnlockIO();

// SplitPasswords splits a password file's text at every newline and removes carriage returns at
// the end of each line; nothing else is trimmed (a final newline yields a last, empty entry).
PasswordList SplitPasswords(std::string_view text);
// MakePasswordList reads the password file (empty path: empty list); unreadable:
// fatal "Failed to read password file: %v".
PasswordList MakePasswordList(const std::string& path, const UnlockIO& io);

// GetPassPhrase takes entry i of the list (the last one past its end) or, with an empty list,
// prints prompt (when not empty) and asks the user. Unreadable: fatal "Failed to read passphrase:
// %v".
eth::accounts::SecretString GetPassPhrase(const std::string& prompt, size_t i,
                                          const PasswordList& passwords, const UnlockIO& io);

struct UnlockedAccount {
  eth::accounts::Account account;
  eth::accounts::SecretString passphrase;
};

// UnlockAccount resolves ref (an address, or an index into the key store's list) and unlocks it.
UnlockedAccount UnlockAccount(eth::accounts::KeyStore& ks, const std::string& ref, size_t i,
                              const PasswordList& passwords, const UnlockIO& io);

// AmbiguousAddrRecovery reports the duplicate key files of err, unlocks the first one that the
// passphrase opens and returns it.
eth::accounts::Account AmbiguousAddrRecovery(eth::accounts::KeyStore& ks,
                                             const eth::accounts::KeyStoreError& err,
                                             std::string_view passphrase, const UnlockIO& io);

// UnlockAccounts is the start-up step: unlocks every piece of the comma-separated unlockFlag (each
// trimmed; empty pieces skipped but counted for the password index) with passphrases from
// passwordFile or the terminal.
void UnlockAccounts(eth::accounts::KeyStore& ks, const std::string& unlockFlag,
                    const std::string& passwordFile, const UnlockIO& io);

}  // namespace orvane::cmd
