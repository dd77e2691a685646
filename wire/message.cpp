#include "wire/message.h"

#include <limits>
#include <string>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/stubs/logging.h>
#include <google/protobuf/unknown_field_set.h>

#include "wire/varint.h"

namespace orvane::wire {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// The generated parser keeps a known field with an unexpected wire type among the unknown
// fields; finding one there means the peer sent a malformed message.
const FieldDescriptor* findMistypedField(const Message& msg) {
  const Descriptor* desc = msg.GetDescriptor();
  const Reflection* refl = msg.GetReflection();
  const auto& unknown = refl->GetUnknownFields(msg);
  for (int i = 0; i < unknown.field_count(); ++i) {
    if (const auto* f = desc->FindFieldByNumber(unknown.field(i).number())) return f;
  }
  for (int i = 0; i < desc->field_count(); ++i) {
    const FieldDescriptor* f = desc->field(i);
    if (f->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE) continue;
    if (f->is_repeated()) {
      for (int j = 0; j < refl->FieldSize(msg, f); ++j) {
        if (const auto* bad = findMistypedField(refl->GetRepeatedMessage(msg, f, j))) return bad;
      }
    } else if (refl->HasField(msg, f)) {
      if (const auto* bad = findMistypedField(refl->GetMessage(msg, f))) return bad;
    }
  }
  return nullptr;
}

}  // namespace

eth::Status DecodeMessage(eth::BytesView data, Message& msg) {
  // A malformed frame is the peer's fault and is reported through the returned error; the
  // library's own complaint (for example about a string that is not UTF-8) stays quiet.
  google::protobuf::LogSilencer quiet;
  if (data.size() > static_cast<size_t>(std::numeric_limits<int>::max()) ||
      !msg.ParseFromArray(data.data(), static_cast<int>(data.size()))) {
    return eth::Err("proto: cannot parse invalid wire-format data for " + msg.GetTypeName());
  }
  if (const auto* bad = findMistypedField(msg)) {
    return eth::Err("proto: wrong wire type for field " + bad->full_name());
  }
  return {};
}

eth::Status WriteMessage(const Message& msg, Writer& w) {
  const size_t size = msg.ByteSizeLong();
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    return eth::Err("proto: message of " + std::to_string(size) + " bytes is too large to frame");
  }
  std::string encoded;
  if (!msg.SerializeToString(&encoded)) {
    return eth::Err("proto: cannot encode " + msg.GetTypeName());
  }
  int64_t count = 0;
  ErrorSlot err;
  WriteByteSlice(eth::AsView(encoded), w, count, err);
  if (err) return std::unexpected(*err);
  return {};
}

eth::Status ReadMessage(Reader& r, Message& msg) {
  int64_t count = 0;
  ErrorSlot err;
  eth::Bytes frame = ReadByteSlice(r, kMaxFrameLength, count, err);
  if (err) return std::unexpected(*err);
  return DecodeMessage(frame, msg);
}

}  // namespace orvane::wire
