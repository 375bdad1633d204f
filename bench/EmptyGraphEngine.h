// bench/EmptyGraphEngine.h — an engine whose root does nothing: the yardstick of the engine's own cost per device
// callback (chunking, the floating-point mode switch, the host-time stamps, the media queue's wake-up), against
// which the suites set what a real root costs.
#pragma once

#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/graph/Engine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

namespace engine::bench {

class EmptyRoot final : public EngineNode {
public:
    EmptyRoot() { refreshProcessFunc(); }

    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions*) override
    {
        return ProcessableAndProcessFunc::of(this, &EmptyRoot::process);
    }
    void prepareBlock() override {}

private:
    void process(const Context*) {}
};

class EmptyGraphEngine final : public Engine {
public:
    explicit EmptyGraphEngine(const base::core::SmartPtr<IoDevice>& device) : Engine(device) { setRoot(mRoot.get()); }

protected:
    std::unique_ptr<RealtimeRenderTask> createRealtimeRenderTask() override { return nullptr; }
    void positionTransportForRender() override {}
    void startTransportForRender() override {}
    void restoreTransportAfterRender() override {}

private:
    const std::unique_ptr<EmptyRoot> mRoot = std::make_unique<EmptyRoot>();
};

/// processRealtime of state.range(0) frames at 48 kHz over the empty graph; budget_ns is the callback's
/// real-time budget.
inline void processRealtimeEmptyGraph(benchmark::State& state)
{
    constexpr double SAMPLE_RATE = 48000.0;
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const base::core::SmartPtr<IoDevice> device(
        new tests::ScriptedIoDevice(false, SAMPLE_RATE, static_cast<std::int32_t>(frames)));
    EmptyGraphEngine engine(device);
    engine.init();
    engine.start();
    for (auto _ : state) {
        engine.processRealtime(frames, 0, 0, false);
    }
    engine.stop();
    state.counters["budget_ns"] = frames / SAMPLE_RATE * 1.0e9;
}

} // namespace engine::bench
