/*
 * Builds the key-name text sent to the front end, first one text per channel and then either a
 * single shared text or all of them joined.
 */
#include "engine/plugin/PluginKeyNames.h"

#include "pluginhost/PluginInstanceState.h"

#include <array>

namespace kst::core {

// The multiplication spreads each code point over the later ones, so order counts. For "a" (97)
// the result is 5381 × 33 + 97 = 177670.
std::uint64_t hashKeyNamesText(const base::core::String& text) noexcept
{
    std::uint64_t hash = 5381;
    for (const char32_t codePoint : text) {
        hash = hash * 33 + static_cast<std::uint64_t>(codePoint);
    }
    return hash;
}

PluginKeyNamesText makePluginKeyNamesText(const pluginhost::PluginInstanceState& state)
{
    using State = pluginhost::PluginInstanceState;
    if (!state.hasKeyNames()) {
        return {};
    }
    std::array<base::core::String, State::CHANNELS> channels;
    for (std::int32_t channel = 0; channel < State::CHANNELS; ++channel) {
        base::core::StringBuilder text;
        for (std::int32_t key = 0; key < State::KEYS; ++key) {
            text.append(state.getKeyName(channel, key));
            // Unnamed keys get their TAB too, so a name's position in the text gives its key
            // number.
            text.append(U'\t');
        }
        channels[static_cast<std::size_t>(channel)] = text.toString();
    }
    // Equal hashes are only a hint: texts that collide must not be sent as one.
    const std::uint64_t first = hashKeyNamesText(channels[0]);
    bool identical = true;
    // Different hashes settle it without comparing the texts, and the loop ends at the first
    // channel that differs.
    for (std::size_t channel = 1; channel < channels.size() && identical; ++channel) {
        identical = hashKeyNamesText(channels[channel]) == first && channels[channel] == channels[0];
    }
    if (identical) {
        return {true, channels[0]};
    }
    base::core::StringBuilder all;
    for (const base::core::String& text : channels) {
        all.append(text);
    }
    return {true, all.toString()};
}

} // namespace kst::core
