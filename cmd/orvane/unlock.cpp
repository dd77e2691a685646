/*
 * Turns the pieces of a comma-separated flag into unlocked key store accounts. UnlockAccounts
 * reads the password list once, then passes each non-empty piece with its position to
 * UnlockAccount, which resolves it, fetches a passphrase through GetPassPhrase and tries the key
 * store. An ambiguous address moves on to AmbiguousAddrRecovery, which settles on one key file.
 * Errors are not returned to the caller: each one goes through fail and the fatal callback in
 * UnlockIO, so code after a failed check can rely on the value being there.
 */
#include "cmd/orvane/unlock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "cmd/utils/fatal.h"
#include "ethlib/common/quote_text.h"
#include "ethlib/log/logger.h"

namespace orvane::cmd {
namespace {

using eth::accounts::Account;
using eth::accounts::KeyStore;
using eth::accounts::KeyStoreErrc;
using eth::accounts::KeyStoreError;
using eth::accounts::SecretString;

constexpr int kUnlockAttempts = 3;

// Callers use results right after a failed check and UnlockAccount ends without a return, so
// control must not come back from here. A callback that throws also satisfies this, since the
// exception leaves before the abort.
[[noreturn]] void fail(const UnlockIO& io, const std::string& message) {
  io.fatal(message);
  std::abort();  // fatal is not supposed to return
}

std::string trimSpace(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return std::string(s.substr(b, e - b + 1));
}

// parseIndex accepts an optional sign and decimal digits; negative or overflowing values fail.
std::optional<uint64_t> parseIndex(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // The sign is already gone, so the limit counts digits only. The largest 18-digit number is
  // below 2^64, so the sum in the loop cannot wrap. Leading zeros count towards the limit too.
  if (s.empty() || s.size() > 18) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  // A minus sign is accepted only in front of zero: "-0" gives 0, "-1" fails.
  if (negative && n != 0) return std::nullopt;
  return n;
}

// Address shape is tested before the index, so 40 decimal digits are read as an address. The
// prefix must be a lowercase "0x"; 42 characters starting with "0X" go on to parseIndex and fail
// there on length. An address yields an Account with only the address set, while an index yields
// the complete list entry, which names one key file.
eth::Result<Account> resolveReference(KeyStore& ks, const std::string& ref) {
  if ((ref.size() == 42 && ref.starts_with("0x")) || ref.size() == 40) {
    std::string_view digits =
        ref.size() == 42 ? std::string_view(ref).substr(2) : std::string_view(ref);
    auto raw = eth::FromHex(digits);
    // Text of address shape that is not hex names the zero address, which no key file holds.
    Account account;
    if (raw && raw->size() == 20) account.address = eth::Address::FromView(*raw);
    return account;
  }
  auto index = parseIndex(ref);
  if (!index) return eth::Err("invalid account address or index " + eth::QuoteText(ref));
  auto accounts = ks.Accounts();
  // Indexes start at 0, so with one account only "0" passes and "1" is reported as too high.
  if (*index >= accounts.size()) {
    return eth::Err("index " + std::to_string(*index) + " higher than number of accounts " +
                    std::to_string(accounts.size()));
  }
  return accounts[*index];
}

void logUnlocked(const Account& account) {
  eth::log::Info("Unlocked account", "address", account.address.HexPrefixed());
}

// Reads errno, so call it straight after the failing system call, before anything that may
// overwrite it. The first letter is lowered to fit mid-sentence: "No such file or directory"
// becomes "open <path>: no such file or directory".
std::string osError(const std::string& op, const std::string& path) {
  std::string text = std::strerror(errno);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return op + " " + path + ": " + text;
}

}  // namespace

UnlockIO DefaultUnlockIO() {
  UnlockIO io;
  io.out = &std::cout;
  io.prompter = &StdioPrompter();
  // The message goes in as an argument, not as the format, because it can contain a percent sign
  // from a path or a reference.
  io.fatal = [](const std::string& message) { utils::FatalExit("%s", message.c_str()); };
  return io;
}

PasswordList SplitPasswords(std::string_view text) {
  PasswordList out;
  for (;;) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    // The piece after the last newline is added before this check, so the result has at least one
    // entry: "" gives one empty entry and "a\n" gives "a" and "".
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

PasswordList MakePasswordList(const std::string& path, const UnlockIO& io) {
  if (path.empty()) return {};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(io, "Failed to read password file: " + osError("open", path));
  SecretString text;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal can interrupt the read before any data arrives; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // The error text is built before close, which may change errno. Closing and wiping also come
      // before fail, since nothing after it runs.
      std::string err = osError("read", path);
      ::close(fd);
      eth::accounts::SecureWipe(buf, sizeof buf);
      fail(io, "Failed to read password file: " + err);
    }
    if (n == 0) break;
    for (ssize_t k = 0; k < n; ++k) text.push_back(buf[k]);
  }
  ::close(fd);
  eth::accounts::SecureWipe(buf, sizeof buf);
  return SplitPasswords(text.view());
}

SecretString GetPassPhrase(const std::string& prompt, size_t i, const PasswordList& passwords,
                           const UnlockIO& io) {
  // With the list "a", "b", index 0 gives "a" and index 5 gives "b". The attempt number plays no
  // part, so a retry gets the same entry again.
  if (!passwords.empty()) return i < passwords.size() ? passwords[i] : passwords.back();
  if (!prompt.empty()) *io.out << prompt << "\n";
  io.out->flush();  // the prompter writes to the terminal directly
  auto pass = io.prompter->PromptPassphrase("Passphrase: ");
  if (!pass) fail(io, "Failed to read passphrase: " + pass.error().message);
  return std::move(*pass);
}

UnlockedAccount UnlockAccount(KeyStore& ks, const std::string& ref, size_t i,
                              const PasswordList& passwords, const UnlockIO& io) {
  auto account = resolveReference(ks, ref);
  if (!account) fail(io, "Could not list accounts: " + account.error().message);
  std::string lastErr;
  for (int attempt = 1; attempt <= kUnlockAttempts; ++attempt) {
    std::string prompt = "Unlocking account " + ref + " | Attempt " + std::to_string(attempt) +
                         "/" + std::to_string(kUnlockAttempts);
    SecretString passphrase = GetPassPhrase(prompt, i, passwords, io);
    auto ok = ks.Unlock(*account, passphrase.view());
    if (ok) {
      logUnlocked(*account);
      return UnlockedAccount{*account, std::move(passphrase)};
    }
    // The address matches several key files. The passphrase just entered is reused for the
    // recovery, so the user is not asked again, and the returned account is the file that opened,
    // not the bare address.
    if (ok.error().code == KeyStoreErrc::kAmbiguous) {
      logUnlocked(*account);
      Account match = AmbiguousAddrRecovery(ks, ok.error(), passphrase.view(), io);
      return UnlockedAccount{match, std::move(passphrase)};
    }
    lastErr = ok.error().message;
    // Only a failed decryption is worth another passphrase. Other errors, such as a missing key,
    // leave the loop after one attempt.
    if (ok.error().code != KeyStoreErrc::kDecrypt) break;
  }
  fail(io, "Failed to unlock account " + ref + " (" + lastErr + ")");
}

Account AmbiguousAddrRecovery(KeyStore& ks, const KeyStoreError& err, std::string_view passphrase,
                              const UnlockIO& io) {
  std::ostream& out = *io.out;
  out << "Multiple key files exist for address " << err.address.Hex() << ":\n";
  for (const auto& a : err.matches) out << "   " << a.url.String() << "\n";
  out << "Testing your passphrase against all of them...\n";
  // Points into err.matches, so err must stay alive and unchanged until the copy is returned.
  const Account* match = nullptr;
  for (const auto& a : err.matches) {
    if (ks.Unlock(a, passphrase)) {
      match = &a;
      break;
    }
  }
  if (match == nullptr) {
    // The report is flushed first because fatal may end the process with text still in the buffer.
    out.flush();
    fail(io, "None of the listed files could be unlocked.");
  }
  out << "Your passphrase unlocked " << match->url.String() << "\n";
  out << "In order to avoid this warning, you need to remove the following duplicate key files:\n";
  for (const auto& a : err.matches) {
    if (a != *match) out << "   " << a.url.String() << "\n";
  }
  out.flush();
  return *match;
}

void UnlockAccounts(KeyStore& ks, const std::string& unlockFlag, const std::string& passwordFile,
                    const UnlockIO& io) {
  // Read before the flag is looked at, so an unreadable password file is fatal even when the flag
  // names no account.
  PasswordList passwords = MakePasswordList(passwordFile, io);
  size_t i = 0;
  size_t start = 0;
  for (;;) {
    size_t comma = unlockFlag.find(',', start);
    std::string ref = trimSpace(
        std::string_view(unlockFlag)
            .substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!ref.empty()) UnlockAccount(ks, ref, i, passwords, io);
    if (comma == std::string::npos) break;
    start = comma + 1;
    // Counts every piece, also skipped ones: in ",,X" the reference X has index 2 and takes the
    // third password line.
    ++i;
  }
}

}  // namespace orvane::cmd
