/*
 * Converts protobuf messages to JSON through reflection, so a new field in a definition appears
 * without a change here. ResponseJSON finds the response's set body and hands it to MessageJSON,
 * which walks the fields and uses scalarJSON for each value. scalarJSON calls MessageJSON again
 * for nested messages.
 */
#include <google/protobuf/descriptor.h>

#include "tools/vantor-cli/cli.h"
#include "vantor/types/result.h"

namespace orvane::cli {

namespace {

using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Reads one value of `f`. An `index` of 0 or more picks an element of a repeated field, and -1
// reads a singular one; reflection has separate getters for the two and aborts on the wrong kind.
nlohmann::json scalarJSON(const Message& msg, const Reflection* r, const FieldDescriptor* f, int index) {
  const bool rep = index >= 0;
  switch (f->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32:
      return rep ? r->GetRepeatedInt32(msg, f, index) : r->GetInt32(msg, f);
    case FieldDescriptor::CPPTYPE_INT64:
      return rep ? r->GetRepeatedInt64(msg, f, index) : r->GetInt64(msg, f);
    case FieldDescriptor::CPPTYPE_UINT32:
      return rep ? r->GetRepeatedUInt32(msg, f, index) : r->GetUInt32(msg, f);
    case FieldDescriptor::CPPTYPE_UINT64:
      return rep ? r->GetRepeatedUInt64(msg, f, index) : r->GetUInt64(msg, f);
    case FieldDescriptor::CPPTYPE_BOOL:
      return rep ? r->GetRepeatedBool(msg, f, index) : r->GetBool(msg, f);
    case FieldDescriptor::CPPTYPE_ENUM:
      return rep ? r->GetRepeatedEnumValue(msg, f, index) : r->GetEnumValue(msg, f);
    case FieldDescriptor::CPPTYPE_STRING: {
      std::string s = rep ? r->GetRepeatedString(msg, f, index) : r->GetString(msg, f);
      // Text and bytes share one C++ type, so the declared type decides. Raw bytes need not be
      // valid UTF-8, which dump() requires, hence the hex.
      if (f->type() == FieldDescriptor::TYPE_BYTES) return types::UpperHex(eth::AsView(s));
      return s;
    }
    case FieldDescriptor::CPPTYPE_MESSAGE:
      return MessageJSON(rep ? r->GetRepeatedMessage(msg, f, index) : r->GetMessage(msg, f));
    case FieldDescriptor::CPPTYPE_DOUBLE:
      return rep ? r->GetRepeatedDouble(msg, f, index) : r->GetDouble(msg, f);
    case FieldDescriptor::CPPTYPE_FLOAT:
      return rep ? r->GetRepeatedFloat(msg, f, index) : r->GetFloat(msg, f);
  }
  return nullptr;
}

}  // namespace

// Walks the descriptor rather than the set fields, so scalars at their default are printed too,
// and an empty repeated field becomes [].
nlohmann::json MessageJSON(const Message& msg) {
  const auto* desc = msg.GetDescriptor();
  const Reflection* r = msg.GetReflection();
  nlohmann::json out = nlohmann::json::object();
  for (int i = 0; i < desc->field_count(); ++i) {
    const FieldDescriptor* f = desc->field(i);
    if (f->is_repeated()) {
      nlohmann::json arr = nlohmann::json::array();
      for (int j = 0; j < r->FieldSize(msg, f); ++j) arr.push_back(scalarJSON(msg, r, f, j));
      out[f->name()] = std::move(arr);
    } else if (f->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && !r->HasField(msg, f)) {
      out[f->name()] = nullptr;
    } else {
      out[f->name()] = scalarJSON(msg, r, f, -1);
    }
  }
  return out;
}

// Gives an object with one key, the name of the body that is set, such as {"flush":{}}. A response
// with no body gives {}.
nlohmann::json ResponseJSON(const types::Response& res) {
  const auto* oneof = res.GetDescriptor()->FindOneofByName("value");
  const auto* field = res.GetReflection()->GetOneofFieldDescriptor(res, oneof);
  if (field == nullptr) return nlohmann::json::object();
  return nlohmann::json{{field->name(), MessageJSON(res.GetReflection()->GetMessage(res, field))}};
}

}  // namespace orvane::cli
