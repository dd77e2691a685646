#pragma once
// FatalExit: the end of a start-up failure. Writes "Fatal: ", the printf-style message and a
// newline to standard output and to standard error (only to standard error when both are the
// same file), then exits with status 1. It does not return.

namespace orvane::utils {

[[noreturn]] void FatalExit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// FatalTargets reports where FatalExit writes: stdout is skipped when it is the same file
// (same device and inode) as stderr.
struct FatalTargets {
  bool stdoutToo;
};
FatalTargets FatalTargetsFor(int outFd, int errFd);

}  // namespace orvane::utils
