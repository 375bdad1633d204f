// bench/BenchPluginHost.h — the in-process plug-in host of a bench binary, at the bench's rate and block size, with
// one block of plug-in audio area of the binary's own made current for the contexts its plug-ins bind.
#pragma once

#include "pluginhost/PluginAudioArea.h"
#include "pluginhost/PluginHost.h"

#include <cstdint>
#include <vector>

namespace kst::bench {

/// Made on the first call with rate and frames, kept for the binary's life.
inline pluginhost::PluginHost& benchPluginHost(double rate, std::uint32_t frames)
{
    static std::vector<std::uint8_t> area(pluginhost::PluginAudioBlock::SIZE);
    pluginhost::setPluginAudioArea(area.data(), 1);
    static pluginhost::PluginHost* host = [&] {
        auto* made = new pluginhost::PluginHost(false);
        made->incrementRefCount();
        made->setAudioSettings(static_cast<std::int32_t>(rate), static_cast<std::int32_t>(frames), 1, "dummy", "dummy");
        return made;
    }();
    return *host;
}

} // namespace kst::bench
