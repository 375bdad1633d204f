// base/json_scanner/EscapeString.h — quoting a String as a JSON string literal, for the writers of JSON text.
// What it writes, JSONScanner reads back as the same characters.
#pragma once

#include "base/core/String.h"

namespace base::json_scanner {

/// The text in double quotes, with the quote, the backslash and the control characters that have a short escape
/// (\b \t \n \f \r) escaped. With escapeNonLatin1, U+0100..U+FFFF become \u and four lower-case hexadecimal
/// digits; everything else stays as it is.
base::core::String escapeString(const base::core::String& text, bool escapeNonLatin1);

} // namespace base::json_scanner
