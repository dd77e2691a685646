/*
 * Provides the process-wide helpers: formatting, the interrupt trap, the two panics and a shared
 * random generator. The trap and the panics build their line first and write it straight to the
 * descriptor, after flushing stdout so that earlier buffered output keeps its place. Random draws
 * go through one generator behind a mutex, seeded from the system's random source when it is first
 * used and again by SeedRandom.
 */
#include "common/process.h"

#include <signal.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

#include "ethlib/common/signal.h"
#include "ethlib/log/format.h"

namespace orvane::common {

std::string Fmt(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  va_list ap2;
  // The first vsnprintf call uses up ap, so the second pass needs its own copy of the arguments.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    // vsnprintf also writes a terminating zero, so the buffer is one byte longer until the final
    // resize. For "abc", n is 3, the buffer 4, the result 3.
    out.resize(size_t(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, ap2);
    out.resize(size_t(n));
  }
  va_end(ap2);
  return out;
}

namespace {

void writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    // A signal may interrupt the write before any byte is out, so it is tried again; other errors
    // drop the rest of the text.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(size_t(n));
  }
}

[[noreturn]] void panicWith(std::string_view prefix, std::string_view text) {
  std::fflush(stdout);
  std::string line = "panic: ";
  line += prefix;
  line += text;
  line += '\n';
  writeAll(STDERR_FILENO, line);
  std::abort();
}

}  // namespace

std::shared_ptr<eth::SignalQueue> CatchInterrupts() { return eth::NotifySignals({SIGINT}, 1); }

void TrapSignal(std::function<void()> onInterrupt) {
  TrapSignal(CatchInterrupts(), std::move(onInterrupt));
}

void TrapSignal(std::shared_ptr<eth::SignalQueue> caught, std::function<void()> onInterrupt) {
  auto queue = caught ? std::move(caught) : CatchInterrupts();
  std::thread([queue, cb = std::move(onInterrupt)] {
    int sig = queue->Wait();
    std::string line = "captured " + eth::SignalName(sig) + ", exiting...\n";
    std::fflush(stdout);
    writeAll(STDOUT_FILENO, line);
    if (cb) cb();
    // _exit does not flush stdio, so whatever the callback or other threads have buffered must go
    // out here.
    std::fflush(nullptr);
    // Leave without running static destructors: other threads are still working.
    ::_exit(1);
  }).detach();
  // pause returns whenever a signal handler has run, so the loop is what keeps this thread from
  // returning.
  for (;;) ::pause();
}

void PanicSanityText(std::string_view text) { panicWith("Panicked on a Sanity Check: ", text); }
void PanicCrisisText(std::string_view text) { panicWith("Panicked on a Crisis: ", text); }

std::string PlainTextOf(const eth::log::Value& in) {
  using K = eth::log::Value::Kind;
  eth::log::Value v = in.Resolve();
  switch (v.kind()) {
    case K::Nil:
    case K::Lazy:
      return "<nil>";
    case K::Bool:
      return v.AsBool() ? "true" : "false";
    case K::Int:
      return std::to_string(v.AsInt());
    case K::Uint:
      return std::to_string(v.AsUint());
    case K::Float:
      return Fmt("%g", v.AsFloat());
    case K::String:
      return v.AsString();
    case K::Time:
      return eth::log::FormatContextTime(v.AsTime());
    case K::Text:
      return v.AsText();
  }
  return "<nil>";
}

uint64_t SeedFromBytes(const uint8_t bytes[8]) {
  uint64_t s = 0;
  // The first byte ends up highest: 01 02 gives 0x01, then 0x0100 | 0x02 = 0x0102.
  for (int i = 0; i < 8; ++i) s = (s << 8) | bytes[i];
  return s;
}

namespace {

uint64_t readSeed() {
  uint8_t b[8];
  size_t got = 0;
  while (got < sizeof b) {
    // getrandom may deliver fewer bytes than asked for, so the loop continues behind those already
    // read.
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      PanicCrisis("reading the random source: " +
                  std::error_code(errno, std::system_category()).message());
    got += size_t(n);
  }
  return SeedFromBytes(b);
}

struct processRand {
  std::mutex mu;
  std::mt19937_64 gen{readSeed()};
};

processRand& rng() {
  static auto* r = new processRand();  // never destroyed: other threads may draw at exit
  return *r;
}

}  // namespace

void SeedRandom() {
  uint64_t seed = readSeed();
  auto& r = rng();
  std::lock_guard lock(r.mu);
  r.gen.seed(seed);
}

uint64_t RandUint64() {
  auto& r = rng();
  std::lock_guard lock(r.mu);
  return r.gen();
}

int64_t RandIntn(int64_t n) {
  if (n <= 0) PanicSanity("RandIntn: non-positive bound");
  auto& r = rng();
  std::lock_guard lock(r.mu);
  // The distribution includes both ends, hence n - 1; a bound of 1 always gives 0.
  return std::uniform_int_distribution<int64_t>(0, n - 1)(r.gen);
}

}  // namespace orvane::common
