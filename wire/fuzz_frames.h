#pragma once
// The body shared by the libFuzzer target and the randomized test: read frames from arbitrary
// bytes as requests, the way the socket server does, until the stream fails. Every request
// that decodes must encode and decode back to itself.

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "vantor/types/types.h"
#include "wire/buffered.h"
#include "wire/message.h"

namespace orvane::wire {

inline void FuzzFrames(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // The first byte picks how the bytes trickle in, so short reads get covered too.
  const size_t chunk = data[0] % 8;
  BytesReader under(eth::BytesView(data + 1, size - 1), chunk);
  BufferedReader reader(under, 4096);
  for (int frames = 0; frames < 1024; ++frames) {
    types::Request req;
    auto st = ReadMessage(reader, req);
    if (!st) return;  // the server ends the connection on any read failure
    BytesWriter out;
    if (!WriteMessage(req, out)) std::abort();
    BytesReader back(out.Data());
    types::Request again;
    if (!ReadMessage(back, again)) std::abort();
    if (again.SerializeAsString() != req.SerializeAsString()) std::abort();
  }
}

}  // namespace orvane::wire
