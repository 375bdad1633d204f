/*
 * Examines a preset path purely as text.
 */
#include "pluginhost/PresetPath.h"

#include <cstring>

namespace pluginhost {

bool presetPathEndsWith(const base::core::String& path, const char* ending)
{
    const auto length = static_cast<std::int32_t>(std::strlen(ending));
    // The length test comes first, so substring never gets a negative start.
    return path.length() >= length && path.substring(path.length() - length).compareTo(ending) == 0;
}

std::int32_t containerEntrySeparator(const base::core::String& path)
{
    for (std::int32_t index = 0; index < path.length(); ++index) {
        if (path[index] == U'\n') {
            // The first line feed decides: one at index 0 gives -1 even if another follows.
            return index > 0 && index < path.length() - 1 ? index : -1;
        }
    }
    return -1;
}

} // namespace pluginhost
