#pragma once
// Process-wide helpers: the interrupt trap, the two hard failures, printf-style formatting and
// the process's general-purpose pseudo-random generator.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "ethlib/common/signal.h"
#include "ethlib/log/value.h"

namespace orvane::common {

// Fmt formats printf-style into a string.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

// CatchInterrupts registers for the interrupt signal now, so that one arriving while the program
// is still starting is kept for the TrapSignal that takes the returned queue (otherwise only the
// handlers registered so far would see it, and the process would go on running).
std::shared_ptr<eth::SignalQueue> CatchInterrupts();

// TrapSignal waits for the interrupt signal on a watcher thread: the first one prints
// "captured interrupt, exiting..." on standard output, calls onInterrupt (when given) and ends
// the process with status 1. The calling thread blocks for good. `caught` is a queue from
// CatchInterrupts; without it the registration happens here.
[[noreturn]] void TrapSignal(std::shared_ptr<eth::SignalQueue> caught,
                             std::function<void()> onInterrupt);
[[noreturn]] void TrapSignal(std::function<void()> onInterrupt = nullptr);

// PanicSanity ends the process abnormally for a failed internal assumption, with the reason
// "Panicked on a Sanity Check: <value>".
[[noreturn]] void PanicSanityText(std::string_view text);
// PanicCrisis does the same for an environment the program cannot work without:
// "Panicked on a Crisis: <value>".
[[noreturn]] void PanicCrisisText(std::string_view text);

// PlainText is a value's default text form, without the log's quoting.
std::string PlainTextOf(const eth::log::Value& v);
template <class T>
std::string PlainText(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else {
    return PlainTextOf(eth::log::Value(v));
  }
}

// The value is printed in its plain text form: a string as is, an error as its message.
template <class T>
[[noreturn]] void PanicSanity(const T& v) {
  PanicSanityText(PlainText(v));
}
template <class T>
[[noreturn]] void PanicCrisis(const T& v) {
  PanicCrisisText(PlainText(v));
}

// SeedRandom seeds the process generator from 8 bytes of the operating system's cryptographic
// random source (big-endian). Called at start; the generator seeds itself on first use anyway.
// An unreadable random source ends the process through PanicCrisis.
void SeedRandom();
// SeedFromBytes combines 8 bytes big-endian, the way SeedRandom does.
uint64_t SeedFromBytes(const uint8_t bytes[8]);
// RandUint64 and RandIntn draw from the process generator (thread-safe).
uint64_t RandUint64();
// RandIntn returns a value in [0, n); n must be positive.
int64_t RandIntn(int64_t n);

}  // namespace orvane::common
