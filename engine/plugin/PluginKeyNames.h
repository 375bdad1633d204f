// engine/plugin/PluginKeyNames.h — the text in which a plug-in device tells the front end the names of its
// plug-in's keys: per MIDI channel 128 TAB-terminated names, one channel's text when all 16 are the same, else
// the 16 texts in channel order.
//
// Any thread; used on the document thread.
#pragma once

#include "base/core/String.h"

#include <cstdint>

namespace pluginhost {
class PluginInstanceState;
}

namespace kst::core {

struct PluginKeyNamesText {
    bool hasKeyNames = false;
    base::core::String text;
};

/// What "set_key_names" sends for the state: (false, "") when the plug-in names no keys.
PluginKeyNamesText makePluginKeyNamesText(const pluginhost::PluginInstanceState& state);

/// The hash by which channel texts are first compared: 5381, then × 33 + each code point, wrapping in 64 bits.
std::uint64_t hashKeyNamesText(const base::core::String& text) noexcept;

} // namespace kst::core
