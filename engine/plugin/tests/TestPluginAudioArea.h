// engine/plugin/tests/TestPluginAudioArea.h — the plug-in audio area the node tests' contexts bind to: one shared
// memory segment of the binary, made on first use and kept for its life, so that a host process of the scripted
// host program sees the same blocks.
#pragma once

#include "pluginhost/PluginAudioArea.h"

#include "base/core/SharedMemory.h"
#include "base/core/String.h"

#include <cstdlib>

#include <unistd.h>

namespace kst::plugin_test {

/// Makes the binary's area the current one (and the one a host process started now maps).
inline void useTestPluginAudioArea()
{
    constexpr std::int32_t BLOCKS = 2;
    static base::core::SharedMemory* area = [] {
        const base::core::SmartPtr<base::core::SharedMemory> made = base::core::SharedMemory::create(
            base::core::String("engine-plugin-node-test-") + base::core::String::valueOf(static_cast<int>(::getpid())),
            BLOCKS * pluginhost::PluginAudioBlock::SIZE);
        made->incrementRefCount();
        return made.get();
    }();
    ::setenv(pluginhost::PLUGIN_AUDIO_SEGMENT_VARIABLE, area->getSystemName().c_str(), 1);
    pluginhost::setPluginAudioArea(area->getAddress(), BLOCKS);
}

} // namespace kst::plugin_test
