#pragma once
// Preparer: what an application may add to the Application operations so that requests
// pipelined on a connection are readied ahead of their turn. For a request read ahead of the
// one being run, the socket server asks Prepare for work and runs it on a worker thread,
// outside the one-request-at-a-time lock; the request itself is run later, in order, as
// always. Work must only warm what the operation would otherwise compute itself (a memo
// looked up by content), so that running it, skipping it or running it late changes no
// answer. The request outlives its work: the server runs a request only after its work has
// finished or been dropped unstarted.

#include <functional>

#include "vantor/types/types.h"

namespace types {

class Preparer {
 public:
  virtual ~Preparer() = default;
  // Prepare returns the work that readies req, or an empty function when there is none. It
  // is called on the connection's reading thread and must itself be quick.
  virtual std::function<void()> Prepare(const Request& req) = 0;
};

}  // namespace types
