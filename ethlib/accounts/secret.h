#pragma once
// Secrets (passphrases, private keys) are wiped from memory as soon as they are no longer needed.
// SecretString owns its buffer and grows it by hand so that no stale copy is left behind by a
// reallocation.

#include <cstddef>
#include <string>
#include <string_view>

namespace eth::accounts {

// SecureWipe overwrites n bytes at p with zeros in a way the optimiser may not remove.
void SecureWipe(void* p, size_t n);

class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string_view s);
  SecretString(const SecretString& other);
  SecretString(SecretString&& other) noexcept;
  SecretString& operator=(const SecretString& other);
  SecretString& operator=(SecretString&& other) noexcept;
  ~SecretString();

  std::string_view view() const { return std::string_view(buf_.data(), size_); }
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // push_back grows the buffer by copying into a fresh one and wiping the old one.
  void push_back(char c);
  void pop_back();
  void clear();

  bool operator==(const SecretString& o) const { return view() == o.view(); }
  bool operator==(std::string_view o) const { return view() == o; }

 private:
  void wipe();
  std::string buf_;  // capacity-sized; only the first size_ bytes are the secret
  size_t size_ = 0;
};

}  // namespace eth::accounts
