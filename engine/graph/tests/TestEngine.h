// engine/graph/tests/TestEngine.h — an engine without a device that only sets the internal block size and the
// sample rate that processors read while they are built; it is the current engine while it lives.
#pragma once

#include "engine/graph/Engine.h"

#include <cstdint>
#include <memory>

namespace engine::tests {

class TestEngine final : public Engine {
public:
    explicit TestEngine(std::int32_t internalBlockSize, double sampleRate = 0.0)
        : Engine(internalBlockSize, sampleRate)
    {
    }

protected:
    std::unique_ptr<RealtimeRenderTask> createRealtimeRenderTask() override { return nullptr; }
    void positionTransportForRender() override {}
    void startTransportForRender() override {}
    void restoreTransportAfterRender() override {}
};

} // namespace engine::tests
