/*
 * Renders a log record as one terminal line and context values as text. TerminalFormat::Format
 * writes tag, time and message, then walks the context two entries at a time, passing values
 * through FormatValue, which sends strings and texts on to EscapeString. The widths kept in
 * FieldWidths carry over from line to line, so the padding of a line depends on the lines
 * formatted before it.
 */
#include "ethlib/log/format.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "ethlib/common/quote_text.h"
#include "ethlib/common/utf8.h"

namespace eth::log {

namespace {

constexpr size_t kMsgJustify = 40;

// printableText: every byte is valid UTF-8 of printable code points; anything else in a value
// is written quoted, so no control byte or escape sequence reaches the terminal raw.
bool printableText(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Most log text is ASCII: judged here without decoding or a table look-up.
    if (const auto c = static_cast<unsigned char>(s[i]); c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    eth::DecodedRune d = eth::DecodeRune(s, i);
    if (!d.valid || !eth::IsPrintRune(d.rune)) return false;
    i += d.size;
  }
  return true;
}

// localtime_r fills a local struct, so threads that log at the same time do not share the static
// buffer of localtime.
std::tm localTime(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// NaN and infinities are spelled out first, since printf would write them as nan and inf. The
// largest double has 309 digits before the point, so 400 bytes hold any result with sign and three
// decimals.
std::string formatFloat(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.3f", d);
  return buf;
}

void appendColored(std::string& out, int color, std::string_view text) {
  out += "\x1b[";
  out += std::to_string(color);
  out += 'm';
  out += text;
  out += "\x1b[0m";
}

}  // namespace

size_t CountCodePoints(std::string_view s) {
  size_t n = 0;
  // The loop header counts while the body moves i on by one whole code point.
  for (size_t i = 0; i < s.size(); ++n) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : eth::DecodeRune(s, i).size;
  }
  return n;
}

std::string EscapeString(std::string_view s) {
  bool needsQuotes = !printableText(s);
  // printableText accepts the blank, '=' and '"', yet they would blur where a value ends, so they
  // are tested here. Without the cast, bytes from 0x80 up would be negative where char is signed
  // and would force quotes.
  for (char c : s) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '=' || c == '"') needsQuotes = true;
  }
  if (needsQuotes) return eth::QuoteText(s);
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  for (char c : s) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string FormatTermTime(std::chrono::system_clock::time_point t) {
  std::tm tm = localTime(t);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d|%02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min, tm.tm_sec);
  return buf;
}

std::string FormatContextTime(std::chrono::system_clock::time_point t) {
  std::tm tm = localTime(t);
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  // The sign is taken off before dividing, so an offset of -12600 seconds gives '-', 3 hours and
  // 30 minutes: -0330.
  if (off < 0) off = -off;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld%02ld", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 3600,
                (off % 3600) / 60);
  return buf;
}

std::string FormatValue(const Value& in) {
  Value v = in.Resolve();
  switch (v.kind()) {
    // A value that is still Lazy after Resolve is shown as nil.
    case Value::Kind::Nil:
    case Value::Kind::Lazy:
      return "nil";
    case Value::Kind::Bool:
      return v.AsBool() ? "true" : "false";
    case Value::Kind::Int:
      return std::to_string(v.AsInt());
    case Value::Kind::Uint:
      return std::to_string(v.AsUint());
    case Value::Kind::Float:
      return formatFloat(v.AsFloat());
    case Value::Kind::String:
      return EscapeString(v.AsString());
    case Value::Kind::Time:
      return FormatContextTime(v.AsTime());
    case Value::Kind::Text:
      return EscapeString(v.AsText());
  }
  return "nil";
}

// Most calls find a sufficient width and need only the shared lock. Otherwise the width is
// compared again under the exclusive lock, because another thread may have raised it in between.
// The result is never below width, which keeps the unsigned pad - len in Format from wrapping.
size_t FieldWidths::Observe(const std::string& key, size_t width) {
  {
    std::shared_lock lock(mu_);
    auto it = widths_.find(key);
    if (it != widths_.end() && it->second >= width) return it->second;
  }
  std::unique_lock lock(mu_);
  size_t& w = widths_[key];
  if (w < width) w = width;
  return w;
}

std::shared_ptr<FieldWidths> ProcessFieldWidths() {
  static auto* widths = new std::shared_ptr<FieldWidths>(std::make_shared<FieldWidths>());
  return *widths;
}

TerminalFormat::TerminalFormat(bool color, std::shared_ptr<FieldWidths> widths)
    : color_(color), widths_(widths ? std::move(widths) : ProcessFieldWidths()) {}

std::string TerminalFormat::Format(const Record& r) const {
  std::string out;
  out.reserve(128 + r.msg.size());
  int color = color_ ? LevelColor(r.lvl) : 0;
  if (color) {
    appendColored(out, color, LevelTag(r.lvl));
  } else {
    out += LevelTag(r.lvl);
  }
  out += '[';
  out += FormatTermTime(r.time);
  out += "] ";
  out += r.msg;
  out += ' ';
  size_t msgLen = CountCodePoints(r.msg);
  // A message of 5 code points gets 35 blanks here, after the one blank every message gets.
  if (!r.ctx.empty() && msgLen < kMsgJustify) out.append(kMsgJustify - msgLen, ' ');

  for (size_t i = 0; i < r.ctx.size(); i += 2) {
    if (i != 0) out += ' ';
    Value key = r.ctx[i].Resolve();
    std::string k;
    std::string v;
    if (key.IsString()) {
      k = key.AsString();
      v = i + 1 < r.ctx.size() ? FormatValue(r.ctx[i + 1]) : "nil";
    } else {
      // The value paired with a non-string key is dropped; only the error key and '=' are written.
      k = std::string(kErrorKey);
      v = "";
    }
    size_t len = CountCodePoints(v);
    // The last value is recorded too, although it is not padded itself, so it can widen later
    // lines.
    size_t pad = widths_->Observe(k, len);
    if (color) {
      appendColored(out, color, k);
      out += '=';
    } else {
      out += k;
      out += '=';
    }
    out += v;
    if (i + 2 < r.ctx.size()) out.append(pad - len, ' ');
  }
  out += '\n';
  return out;
}

}  // namespace eth::log
