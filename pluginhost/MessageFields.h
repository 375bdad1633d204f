// pluginhost/MessageFields.h — what the plug-in host's messages share in writing and reading their fields: the
// counted list, read element by element so that a count a peer sent never sizes memory ahead of its bytes, and
// the texts of fields in trace lines.
#pragma once

#include "base/core/InputStream.h"
#include "base/core/String.h"

#include <cstdint>

namespace pluginhost {

/// Reads an int32 count, then calls readElement that many times; a count of 0 or less reads nothing. A short
/// stream ends in the stream's EOSException after the elements that were there.
template <typename ReadElement>
void readCounted(base::core::InputStream& input, ReadElement&& readElement)
{
    const std::int32_t count = input.readInt32();
    for (std::int32_t index = 0; index < count; ++index) {
        readElement();
    }
}

/// "%g" of the value, with ".0" appended when that shows no '.'.
void appendDecimal(base::core::StringBuilder& text, double value);

/// A field in a trace text: integers in decimal, doubles by appendDecimal, bools as "true" or "false".
void appendField(base::core::StringBuilder& text, std::int32_t value);
void appendField(base::core::StringBuilder& text, std::int64_t value);
void appendField(base::core::StringBuilder& text, std::uint64_t value);
void appendField(base::core::StringBuilder& text, double value);
void appendField(base::core::StringBuilder& text, bool value);
void appendField(base::core::StringBuilder& text, const base::core::String& value);

/// prefix, the fields separated by separator, then ")".
template <typename... Fields>
base::core::String describe(const char* prefix, const char* separator, const Fields&... fields)
{
    base::core::StringBuilder text;
    text.append(prefix);
    const char* before = "";
    ((text.append(before), appendField(text, fields), before = separator), ...);
    text.append(")");
    return text.toString();
}

template <typename... Fields>
base::core::String describe(const char* prefix, const Fields&... fields)
{
    return describe(prefix, ", ", fields...);
}

} // namespace pluginhost
