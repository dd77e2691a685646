#pragma once
// The one way messages show user text (a rejected value, a flag's default): quoted as the %q
// verb does, so no control byte or terminal escape sequence in it reaches the reader's terminal.

#include <string>
#include <string_view>

namespace eth {

// QuoteText: in double quotes; '"' and '\' get a backslash; \a \b \f \n \r \t \v as those
// escapes; other control bytes and DEL as \x..; printable UTF-8 as it is, other code points as
// \u.... or \U........; each byte of invalid UTF-8 as \x...
std::string QuoteText(std::string_view text);

}  // namespace eth
