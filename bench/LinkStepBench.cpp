// The Link component node's step for a 256-frame block on a session that has started, beside a bare capture and
// commit of the same session's audio state (goal: within 2×). An enabled session joins whatever network it
// sees: run this only in a network namespace of its own, e.g. `unshare -n build/default/bench/LinkStepBench`;
// elsewhere it refuses.
#include "engine/transport/AbletonLinkComponent.h"
#include "engine/transport/AbletonLinkComponentNode.h"
#include "engine/transport/LinkSession.h"

#include "engine/transport/tests/LoopbackOnly.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"

#include "base/core/FixedBlockPool.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr double RATE = 48000.0;

void linkStep(benchmark::State& state)
{
    if (!kst::transport_test::seesOnlyLoopback()) {
        state.SkipWithError("run in a network namespace of its own (unshare -n)");
        return;
    }
    base::core::createFixedBlockPools();
    kst::core::LinkSession session(120.0);
    session.enable(true);
    kst::core::AbletonLinkComponentNode node(nullptr);
    {
        engine::Arguments arguments;
        arguments.addDouble(120.0);
        arguments.addEngineObject(&session);
        node.handleMessage(kst::core::AbletonLinkComponent::FOLLOW_SESSION_MESSAGE, &arguments);
    }
    engine::Context context;
    context.sampleRate = RATE;
    context.blockFrames = FRAMES;
    std::int64_t now = session.clock().micros().count();
    node.setStartState(kst::core::LinkTransportFace::START_REQUESTED);
    for (auto _ : state) {
        node.step(context, now, 4.0);
        now += static_cast<std::int64_t>(FRAMES * 1.0e6 / RATE);
        benchmark::DoNotOptimize(node.getBeatPerSample()[FRAMES]);
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(linkStep);

void captureAndCommit(benchmark::State& state)
{
    if (!kst::transport_test::seesOnlyLoopback()) {
        state.SkipWithError("run in a network namespace of its own (unshare -n)");
        return;
    }
    kst::core::LinkSession session(120.0);
    session.enable(true);
    for (auto _ : state) {
        auto captured = session.captureAudioSessionState();
        benchmark::DoNotOptimize(captured);
        session.commitAudioSessionState(captured);
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(captureAndCommit);

} // namespace
