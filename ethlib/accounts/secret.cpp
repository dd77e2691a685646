/*
 * Keeps a secret in a zero-padded buffer that is wiped before its memory is given up. buf_ is the
 * storage and size_ the part in use, so growth and moves copy by hand instead of letting
 * std::string reallocate and leave old bytes behind.
 */
#include "ethlib/accounts/secret.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace eth::accounts {

void SecureWipe(void* p, size_t n) {
  // Unlike memset, explicit_bzero is not removed by the optimiser when the memory is not read
  // again.
  if (p != nullptr && n > 0) explicit_bzero(p, n);
}

SecretString::SecretString(std::string_view s)
    : buf_(std::max<size_t>(s.size(), 32), '\0'), size_(s.size()) {
  std::copy(s.begin(), s.end(), buf_.begin());
}

SecretString::SecretString(const SecretString& other) : SecretString(other.view()) {}

SecretString::SecretString(SecretString&& other) noexcept : size_(other.size_) {
  // A moved std::string may keep its bytes inline (small-string storage): copy and wipe instead.
  buf_.assign(other.buf_.size(), '\0');
  std::copy(other.buf_.begin(), other.buf_.end(), buf_.begin());
  other.wipe();
}

SecretString& SecretString::operator=(const SecretString& other) {
  if (this != &other) {
    SecretString tmp(other);
    *this = std::move(tmp);
  }
  return *this;
}

SecretString& SecretString::operator=(SecretString&& other) noexcept {
  if (this != &other) {
    // Wiped first, because assign may reallocate and free the old secret as it is.
    wipe();
    buf_.assign(other.buf_.size(), '\0');
    std::copy(other.buf_.begin(), other.buf_.end(), buf_.begin());
    size_ = other.size_;
    other.wipe();
  }
  return *this;
}

SecretString::~SecretString() { wipe(); }

void SecretString::push_back(char c) {
  if (size_ == buf_.size()) {
    // A full buffer of 32 becomes 64. The old bytes are wiped before the swap, so bigger frees
    // only zeros.
    std::string bigger(std::max<size_t>(32, buf_.size() * 2), '\0');
    std::copy(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(size_), bigger.begin());
    SecureWipe(buf_.data(), buf_.size());
    buf_.swap(bigger);
  }
  buf_[size_++] = c;
}

void SecretString::pop_back() {
  if (size_ > 0) buf_[--size_] = '\0';
}

// Keeps the buffer for reuse, whereas wipe also releases it.
void SecretString::clear() {
  SecureWipe(buf_.data(), buf_.size());
  size_ = 0;
}

void SecretString::wipe() {
  SecureWipe(buf_.data(), buf_.size());
  buf_.clear();
  buf_.shrink_to_fit();
  size_ = 0;
}

}  // namespace eth::accounts
