// pluginhost/tests/QueueOnlyAudioContext.h — an audio context with no plug-in behind it, for tests and benchmarks
// that only fill or read its queues in the plug-in audio area: start, process and stop do nothing.
#pragma once

#include "pluginhost/PluginAudioContext.h"

namespace pluginhost::test {

class QueueOnlyAudioContext final : public PluginAudioContext {
public:
    QueueOnlyAudioContext(std::int32_t blockSize, const PluginIOState& ioState) : PluginAudioContext(blockSize, ioState)
    {
    }
    void startProcessing() override {}
    std::int32_t process(std::int32_t, bool, bool) override { return 0; }
    void stopProcessing() override {}
};

} // namespace pluginhost::test
