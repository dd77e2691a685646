#pragma once
// Fixed-size byte values: Hash (32 bytes) and Address (20 bytes). No heap.

#include <algorithm>
#include <array>
#include <compare>
#include <cstring>
#include <functional>
#include <string>

#include "ethlib/common/bytes.h"
#include "ethlib/common/hex.h"
#include "ethlib/common/sip_hash.h"

namespace eth {

template <size_t N>
struct FixedBytes {
  static constexpr size_t kSize = N;
  std::array<uint8_t, N> bytes{};

  constexpr FixedBytes() = default;

  // FromView copies a view of exactly N bytes; shorter input is left-padded with zeros and
  // longer input keeps its last N bytes (the Ethereum convention for hashes and addresses).
  static FixedBytes FromView(BytesView v) {
    FixedBytes f;
    if (v.size() >= N) {
      std::memcpy(f.bytes.data(), v.data() + (v.size() - N), N);
    } else {
      std::memcpy(f.bytes.data() + (N - v.size()), v.data(), v.size());
    }
    return f;
  }
  // FromHex parses hex text with or without "0x"; it must hold exactly N bytes.
  static Result<FixedBytes> FromHex(std::string_view s) {
    auto b = FromHexLoose(s);
    if (!b) return std::unexpected(b.error());
    if (b->size() != N) {
      return Err("hex string has length " + std::to_string(b->size() * 2) + ", want " +
                 std::to_string(N * 2));
    }
    return FromView(*b);
  }

  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
  static constexpr size_t size() { return N; }
  uint8_t& operator[](size_t i) { return bytes[i]; }
  const uint8_t& operator[](size_t i) const { return bytes[i]; }
  auto begin() const { return bytes.begin(); }
  auto end() const { return bytes.end(); }
  auto begin() { return bytes.begin(); }
  auto end() { return bytes.end(); }

  operator BytesView() const { return BytesView(bytes.data(), N); }
  BytesView View() const { return BytesView(bytes.data(), N); }
  Bytes ToBytes() const { return Bytes(bytes.begin(), bytes.end()); }

  bool IsZero() const {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
  }
  std::string Hex() const { return eth::Hex(View()); }
  std::string HexPrefixed() const { return "0x" + Hex(); }

  auto operator<=>(const FixedBytes&) const = default;
  bool operator==(const FixedBytes&) const = default;
};

struct Hash : FixedBytes<32> {
  using FixedBytes::FixedBytes;
  Hash() = default;
  Hash(const FixedBytes<32>& f) : FixedBytes(f) {}
  // TerminalString is the short form log lines show: first and last three bytes.
  std::string TerminalString() const {
    return eth::Hex(BytesView(bytes.data(), 3)) + "\u2026" + eth::Hex(BytesView(bytes.data() + 29, 3));
  }
  static Hash FromView(BytesView v) { return Hash(FixedBytes<32>::FromView(v)); }
  static Result<Hash> FromHex(std::string_view s) {
    auto f = FixedBytes<32>::FromHex(s);
    if (!f) return std::unexpected(f.error());
    return Hash(*f);
  }
};

struct Address : FixedBytes<20> {
  using FixedBytes::FixedBytes;
  Address() = default;
  Address(const FixedBytes<20>& f) : FixedBytes(f) {}
  static Address FromView(BytesView v) { return Address(FixedBytes<20>::FromView(v)); }
  static Result<Address> FromHex(std::string_view s) {
    auto f = FixedBytes<20>::FromHex(s);
    if (!f) return std::unexpected(f.error());
    return Address(*f);
  }
};

// Keyed per process: even hash values are chosen by whoever grinds the preimage, so a table
// indexed by some of their bytes could be filled into one bucket.
struct FixedBytesHasher {
  template <size_t N>
  size_t operator()(const FixedBytes<N>& f) const noexcept {
    return KeyedHash(f.bytes.data(), N);
  }
};

}  // namespace eth

template <>
struct std::hash<eth::Hash> {
  size_t operator()(const eth::Hash& h) const noexcept { return eth::FixedBytesHasher{}(h); }
};
template <>
struct std::hash<eth::Address> {
  size_t operator()(const eth::Address& a) const noexcept { return eth::FixedBytesHasher{}(a); }
};
