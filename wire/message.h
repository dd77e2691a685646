#pragma once
// Frames: one Protocol Buffers message as a byte string (see varint.h). A message that encodes
// to nothing is the single byte 00.
//
// Readers refuse frames longer than kMaxFrameLength with "Error: binary read overflow"; the
// socket server then ends that connection. Requests from the consensus node are a transaction,
// a query or a block header, far below this, and the limit keeps one peer from making the
// process hold gigabytes for a single frame.

#include <cstdint>

#include <google/protobuf/message.h>

#include "ethlib/common/bytes.h"
#include "ethlib/common/error.h"
#include "wire/stream.h"

namespace orvane::wire {

// 64 MiB, counting the length prefix.
inline constexpr int64_t kMaxFrameLength = int64_t{64} << 20;

// WriteMessage encodes the message and writes it as one frame; nothing is written when the
// encoding fails.
eth::Status WriteMessage(const google::protobuf::Message& msg, Writer& w);

// ReadMessage reads one frame and decodes it into `msg`. A stream that ends between frames
// gives ErrEOF; one that ends inside a frame gives "unexpected EOF". A decode failure happens
// after the whole frame was consumed.
eth::Status ReadMessage(Reader& r, google::protobuf::Message& msg);

// DecodeMessage decodes one message. Fields of numbers the definition does not know are
// skipped; a known field that arrives with the wrong wire type fails the whole message, as
// it does for the consensus node's own decoder.
eth::Status DecodeMessage(eth::BytesView data, google::protobuf::Message& msg);

}  // namespace orvane::wire
