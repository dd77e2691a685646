#pragma once
// The terminal format: one line per record.
//
//   INFO [12-16|05:11:29] Imported new chain segment               blocks=1 hash=a1b2c3…d4e5f6
//
// Level tag, "[month-day|hour:minute:second] ", the message, and when the record has context the
// message padded with blanks to 40 code points, then key=value pairs separated by one blank.
// Every value but the last is padded to the widest value seen so far for its key (the width
// memory only grows). With colour the tag and the keys are wrapped in ESC[<code>m ... ESC[0m.

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "ethlib/log/record.h"

namespace eth::log {

// FieldWidths remembers the widest value written per key.
class FieldWidths {
 public:
  // Observe records a value width for key and returns the width to pad to.
  size_t Observe(const std::string& key, size_t width);

 private:
  std::shared_mutex mu_;
  std::map<std::string, size_t, std::less<>> widths_;
};

// ProcessFieldWidths is the width memory shared by every terminal line of the process.
std::shared_ptr<FieldWidths> ProcessFieldWidths();

class TerminalFormat {
 public:
  explicit TerminalFormat(bool color, std::shared_ptr<FieldWidths> widths = ProcessFieldWidths());
  // Format renders one record, newline included. Lazy values are evaluated here.
  std::string Format(const Record& r) const;
  bool color() const { return color_; }

 private:
  bool color_;
  std::shared_ptr<FieldWidths> widths_;
};

// EscapeString quotes a string (as eth::QuoteText) when it holds a character at or below the
// blank, '=', '"', or anything that is not printable UTF-8; inside quotes \t \n \r are written
// as escapes, '"' and '\' get a backslash and other control bytes, non-printable code points
// and invalid bytes are escaped. Unquoted strings only get their backslashes doubled.
std::string EscapeString(std::string_view s);
// FormatValue is the terminal text of one context value.
std::string FormatValue(const Value& v);
// FormatTermTime is "01-02|15:04:05" in local time.
std::string FormatTermTime(std::chrono::system_clock::time_point t);
// FormatContextTime is "2006-01-02T15:04:05-0700" in local time.
std::string FormatContextTime(std::chrono::system_clock::time_point t);
// CountCodePoints counts UTF-8 code points; each invalid byte counts as one.
size_t CountCodePoints(std::string_view s);

}  // namespace eth::log
