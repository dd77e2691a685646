/*
 * Turns a parsed JSON value into compact text by walking it recursively and appending to one
 * output string. encode writes objects, arrays, floats and strings itself and leaves integers,
 * booleans and null to the library's dump. Strings are quoted by dump first and then passed to
 * escapeHTMLChars, while FloatText picks the plain or exponent form of a float.
 */
#include "app/json_encode.h"

#include <charconv>
#include <cmath>

namespace orvane::app {
namespace {

void escapeHTMLChars(std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out.push_back(c);
    }
  }
  s = std::move(out);
}

void encode(const nlohmann::json& v, std::string& out) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::object: {
      // nlohmann keeps members in a std::map: already in byte order of their keys.
      out.push_back('{');
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        // Wrapping the key as a JSON string sends it through the string case, so a member name
        // gets the same quoting and escapes as a value.
        encode(nlohmann::json(key), out);
        out.push_back(':');
        encode(member, out);
      }
      out.push_back('}');
      return;
    }
    case T::array: {
      out.push_back('[');
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out.push_back(',');
        encode(v[i], out);
      }
      out.push_back(']');
      return;
    }
    case T::number_float:
      out += FloatText(v.get<double>());
      return;
    case T::string: {
      // With the replace handler, invalid UTF-8 becomes U+FFFD; the default handler would throw.
      std::string s = v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      escapeHTMLChars(s);
      out += s;
      return;
    }
    default:
      out += v.dump();
  }
}

}  // namespace

std::string FloatText(double v) {
  char buf[64];
  const double a = std::fabs(v);
  const bool exponent = a != 0 && (a < 1e-6 || a >= 1e21);
  auto res = std::to_chars(buf, buf + sizeof buf, v,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::string s(buf, res.ptr);
  if (exponent) {
    // "1e-07" -> "1e-7": the exponent carries no leading zero.
    auto e = s.find('e');
    // to_chars writes at least two exponent digits: "1e-07" loses its zero, "1e+21" has none to
    // lose.
    if (e != std::string::npos && e + 2 < s.size() && s[e + 2] == '0' && e + 3 < s.size())
      s.erase(e + 2, 1);
  }
  return s;
}

std::string EncodeSortedJSON(const nlohmann::json& value) {
  std::string out;
  encode(value, out);
  return out;
}

}  // namespace orvane::app
