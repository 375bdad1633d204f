// pluginhost/MessageFields.h — what the plug-in host's messages share in writing and reading their fields: the
// counted list, read element by element so that a count a peer sent never sizes memory ahead of its bytes, and
// the text of a floating-point value in trace lines.
#pragma once

#include "base/core/InputStream.h"

#include <cstdint>

namespace base::core {
class StringBuilder;
}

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

} // namespace pluginhost
