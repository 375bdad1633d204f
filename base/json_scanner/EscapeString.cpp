#include "base/json_scanner/EscapeString.h"

#include "base/json_scanner/internal/ShortEscapes.h"

namespace base::json_scanner {

using base::core::String;
using base::core::StringBuilder;

namespace {

/// The letter of the two-character escape for the character, or 0 when it has none.
char32_t shortEscape(char32_t character)
{
    for (const internal::ShortEscape& escape : internal::SHORT_ESCAPES) {
        if (escape.written && escape.character == character) {
            return escape.selector;
        }
    }
    return 0;
}

void appendUnicodeEscape(StringBuilder& out, char32_t character)
{
    static constexpr char HEX_DIGITS[] = "0123456789abcdef";
    out.append(U'\\');
    out.append(U'u');
    for (int shift = 12; shift >= 0; shift -= 4) {
        out.append(static_cast<char32_t>(HEX_DIGITS[(character >> shift) & 0xF]));
    }
}

} // namespace

String escapeString(const String& text, bool escapeNonLatin1)
{
    StringBuilder out;
    out.append(U'"');
    for (const char32_t character : text) {
        if (const char32_t letter = shortEscape(character)) {
            out.append(U'\\');
            out.append(letter);
        } else if (escapeNonLatin1 && character >= 0x100 && character <= 0xFFFF) {
            appendUnicodeEscape(out, character);
        } else {
            // Characters above U+FFFF stay literal: the scanner reads one character per \u escape, so a surrogate
            // pair would come back as two characters instead of the one written.
            out.append(character);
        }
    }
    out.append(U'"');
    return out.toString();
}

} // namespace base::json_scanner
