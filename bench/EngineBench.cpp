// The engine's own cost per device callback: processRealtime over a graph whose root does nothing, so the
// figure is chunking, the floating-point mode switch, the host-time stamps and the media queue's wake-up.
// budget_ns is the callback's real-time budget at 48 kHz; the goal is a time below 1 % of it at 64 frames.
#include "engine/device/tests/ScriptedIoDevice.h"
#include "engine/graph/Engine.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr double SAMPLE_RATE = 48000.0;

class EmptyRoot final : public engine::EngineNode {
public:
    EmptyRoot() { refreshProcessFunc(); }

    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions*) override
    {
        return engine::ProcessableAndProcessFunc::of(this, &EmptyRoot::process);
    }
    void prepareBlock() override {}

private:
    void process(const engine::Context*) {}
};

class EmptyGraphEngine final : public engine::Engine {
public:
    explicit EmptyGraphEngine(const base::core::SmartPtr<engine::IoDevice>& device) : Engine(device)
    {
        setRoot(mRoot.get());
    }

protected:
    std::unique_ptr<engine::RealtimeRenderTask> createRealtimeRenderTask() override { return nullptr; }
    void positionTransportForRender() override {}
    void startTransportForRender() override {}
    void restoreTransportAfterRender() override {}

private:
    const std::unique_ptr<EmptyRoot> mRoot = std::make_unique<EmptyRoot>();
};

void processRealtimeEmptyGraph(benchmark::State& state)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    const base::core::SmartPtr<engine::IoDevice> device(
        new engine::tests::ScriptedIoDevice(false, SAMPLE_RATE, static_cast<std::int32_t>(frames)));
    EmptyGraphEngine engine(device);
    engine.init();
    engine.start();
    for (auto _ : state) {
        engine.processRealtime(frames, 0, 0, false);
    }
    engine.stop();
    state.counters["budget_ns"] = frames / SAMPLE_RATE * 1.0e9;
}

BENCHMARK(processRealtimeEmptyGraph)->Arg(64)->Arg(256)->Arg(1024);

} // namespace
