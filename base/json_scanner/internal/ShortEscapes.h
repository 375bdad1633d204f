// base/json_scanner/internal/ShortEscapes.h — the two-character escapes of JSON strings, one table for the
// scanner, which decodes them, and escapeString, which writes them.
#pragma once

namespace base::json_scanner::internal {

struct ShortEscape {
    /// The character after the backslash.
    char32_t selector;
    /// The character it stands for.
    char32_t character;
    /// Whether escapeString writes the character this way ('/' is read escaped but written as it is).
    bool written;
};

inline constexpr ShortEscape SHORT_ESCAPES[] = {
    {U'"', U'"', true},   {U'\\', U'\\', true}, {U'/', U'/', false}, {U'b', U'\b', true},
    {U'f', U'\f', true},  {U'n', U'\n', true},  {U'r', U'\r', true},  {U't', U'\t', true},
};

} // namespace base::json_scanner::internal
