#pragma once
// Value: one entry of a log record's context (a key or a value of a key=value pair).
//
// Any of these converts implicitly, so callers write Info("msg", "block", n, "hash", h):
//   nullptr                         -> nil
//   bool, integers, enums           -> true/false, decimal
//   float, double                   -> fixed notation, 3 decimals
//   const char*, std::string(_view) -> a string (quoted/escaped as needed when written)
//   std::chrono::system_clock::time_point -> 2006-01-02T15:04:05-0700 (local time)
//   Lazy{fn}                        -> fn() evaluated only when the record is written
//   a type with TerminalString()    -> that text (short forms: hashes, URLs)
//   a type with String()            -> that text (services, names)
//   a type with what()              -> that text (errors, exceptions)
//   a type with ToDecimal()         -> that text (big integers)
//   a type with HexPrefixed()       -> that text (addresses, byte values)
//   std::chrono durations           -> "1.5ms", "2m0s" (shortest unit form)
//   byte vectors/arrays/spans       -> "0x" and hex digits
//   a type with operator<<          -> the streamed text
//   a pointer or smart pointer to any of the above -> the pointee, nil when null
// Text forms are taken when the Value is made, so a Value never refers to the caller's object.

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace eth::log {

class Value;

// Lazy defers an expensive value until a handler actually writes the record.
struct Lazy {
  std::function<Value()> fn;
};

namespace detail {
template <class T>
concept HasTerminalString = requires(const T& t) {
  { t.TerminalString() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasString = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasWhat = requires(const T& t) {
  { t.what() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasToDecimal = requires(const T& t) {
  { t.ToDecimal() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasHexPrefixed = requires(const T& t) {
  { t.HexPrefixed() } -> std::convertible_to<std::string>;
};
template <class T>
concept ByteRange = requires(const T& t) {
  std::span<const uint8_t>(t);
};
template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};
template <class T>
concept Streamable = requires(std::ostream& os, const T& t) {
  os << t;
};
template <class T>
concept Dereferenceable = requires(const T& t) {
  *t;
  { t == nullptr } -> std::convertible_to<bool>;
};
}  // namespace detail

class Value {
 public:
  using TimePoint = std::chrono::system_clock::time_point;
  enum class Kind { Nil, Bool, Int, Uint, Float, String, Time, Text, Lazy };

  Value() = default;
  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;

  template <class T>
  requires(!std::same_as<std::remove_cvref_t<T>, Value>)
      Value(T&& v) {  // NOLINT(google-explicit-constructor): implicit by design
    assign(std::forward<T>(v));
  }

  Kind kind() const { return Kind(v_.index()); }
  bool IsNil() const { return kind() == Kind::Nil; }
  // IsString: a plain string (what a key must be), not a text form of some other value.
  bool IsString() const { return kind() == Kind::String; }
  bool AsBool() const { return std::get<1>(v_); }
  int64_t AsInt() const { return std::get<2>(v_); }
  uint64_t AsUint() const { return std::get<3>(v_); }
  double AsFloat() const { return std::get<4>(v_); }
  const std::string& AsString() const { return std::get<5>(v_); }
  TimePoint AsTime() const { return std::get<6>(v_); }
  const std::string& AsText() const { return std::get<7>(v_).s; }
  // Resolve evaluates a lazy value (repeatedly, if it yields another lazy value).
  Value Resolve() const;

  // DurationText writes nanoseconds the usual short way: "0s", "750ns", "1.5ms", "2m0s",
  // "1h0m0.25s".
  static std::string DurationText(int64_t ns);
  // BytesText is "0x" and lower-case hex digits.
  static std::string BytesText(std::span<const uint8_t> b);

 private:
  struct TextForm {
    std::string s;
  };

  template <class T>
  void assign(T&& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, std::nullptr_t>) {
      v_ = std::monostate{};
    } else if constexpr (std::is_same_v<U, bool>) {
      v_.template emplace<1>(v);
    } else if constexpr (std::is_enum_v<U>) {
      assign(static_cast<std::underlying_type_t<U>>(v));
    } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
      v_.template emplace<2>(int64_t(v));
    } else if constexpr (std::is_integral_v<U>) {
      v_.template emplace<3>(uint64_t(v));
    } else if constexpr (std::is_floating_point_v<U>) {
      v_.template emplace<4>(double(v));
    } else if constexpr (std::is_array_v<U>) {
      v_.template emplace<5>(std::string(std::string_view(v)));
    } else if constexpr (std::is_same_v<std::decay_t<T>, const char*> ||
                         std::is_same_v<std::decay_t<T>, char*>) {
      if (v == nullptr) {
        v_ = std::monostate{};
      } else {
        v_.template emplace<5>(v);
      }
    } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
      v_.template emplace<5>(std::string(std::string_view(v)));
    } else if constexpr (std::is_same_v<U, TimePoint>) {
      v_.template emplace<6>(v);
    } else if constexpr (std::is_same_v<U, Lazy>) {
      v_.template emplace<8>(std::forward<T>(v));
    } else if constexpr (detail::HasTerminalString<U>) {
      v_.template emplace<7>(TextForm{std::string(v.TerminalString())});
    } else if constexpr (detail::HasString<U>) {
      v_.template emplace<7>(TextForm{std::string(v.String())});
    } else if constexpr (detail::HasWhat<U>) {
      v_.template emplace<7>(TextForm{std::string(v.what())});
    } else if constexpr (detail::HasToDecimal<U>) {
      v_.template emplace<7>(TextForm{std::string(v.ToDecimal())});
    } else if constexpr (detail::HasHexPrefixed<U>) {
      v_.template emplace<7>(TextForm{std::string(v.HexPrefixed())});
    } else if constexpr (detail::IsDuration<U>::value) {
      v_.template emplace<7>(
          TextForm{DurationText(std::chrono::duration_cast<std::chrono::nanoseconds>(v).count())});
    } else if constexpr (detail::ByteRange<U>) {
      v_.template emplace<7>(TextForm{BytesText(std::span<const uint8_t>(v))});
    } else if constexpr (detail::Dereferenceable<U>) {
      if (v == nullptr) {
        v_ = std::monostate{};
      } else {
        assign(*v);
      }
    } else if constexpr (detail::Streamable<U>) {
      std::ostringstream os;
      os << v;
      v_.template emplace<7>(TextForm{os.str()});
    } else {
      static_assert(sizeof(U) == 0, "this type has no text form for the log; convert it first");
    }
  }

  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, TimePoint, TextForm,
               Lazy>
      v_;
};

}  // namespace eth::log
