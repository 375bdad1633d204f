// pluginhost/PresetPath.h — what the plug-in standards read from the path of a preset to load or save: its
// ending, and whether it names an entry of a preset container file (the container's path, a line feed and the
// entry's name) rather than a file.
#pragma once

#include "base/core/String.h"

#include <cstdint>

namespace pluginhost {

/// Whether the path ends with the ASCII text, character by character (so ".FXP" does not end with ".fxp").
bool presetPathEndsWith(const base::core::String& path, const char* ending);
/// The index of the line feed between a container's path and an entry's name; -1 when the path names one file:
/// it has no line feed, or its first one is its first or its last character.
std::int32_t containerEntrySeparator(const base::core::String& path);

} // namespace pluginhost
