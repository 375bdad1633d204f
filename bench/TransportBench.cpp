// The transport node's block step at a constant tempo beside a plain loop of the same increments with their
// remainder (goal: within 3×), the vector cosine of the groove's accent beside a std::cos loop, and the transport
// component's eleven outputs beside a plain loop reading the same ring samples with the same conversions (goal:
// within 1.5×), and with no output connected (goal: a tenth of all connected).
#include "engine/transport/TransportComponentNode.h"
#include "engine/transport/TransportNodes.h"

#include "engine/graph/Context.h"
#include "engine/graph/HistoryRing.h"

#include "base/core/FixedBlockPool.h"

#include "platform/ipp/IppMath.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 1024;

// One block is run and finished before startPlayback, so the setup block stays out of the
// measurement and the timed blocks follow the start of playback. The loop times processBlock
// alone, without fillContext or finishBlock.
void transportProcessBlock(benchmark::State& state)
{
    base::core::createFixedBlockPools();
    kst::core::TransportNode node(nullptr, 48000.0);
    engine::Context context;
    context.sampleRate = 48000.0;
    context.blockFrames = FRAMES;
    node.processBlock(&context, 0);
    node.finishBlock(&context);
    node.startPlayback();
    for (auto _ : state) {
        node.processBlock(&context, 0);
        benchmark::DoNotOptimize(node.getBeatPosition());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(transportProcessBlock);

void plainIncrementLoop(benchmark::State& state)
{
    std::vector<double> tempo(FRAMES, 120.0);
    std::vector<std::int64_t> positions(FRAMES);
    std::int64_t position = 0;
    std::int64_t remainder = 0;
    // Samples per minute, 2,880,000: a tempo in beats per minute divided by this gives beats per
    // sample.
    const std::int64_t rate60 = 48000 * 60;
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            // Positions count beats in units of 2^-32, so at 120 beats per minute the dividend is
            // 515,396,075,520. The first frame advances by 178,956 and leaves 2,795,520, which is
            // carried into the second frame and makes it advance by 178,957. Without the carry the
            // dropped fractions would add up to a drift; with it, 24,000 frames from zero come to
            // exactly one beat, 2^32.
            const std::int64_t acc = static_cast<std::int64_t>(tempo[i] * 4294967296.0) + remainder;
            remainder = acc % rate60;
            // Stored before the increment is added, so each entry is the position at the start of
            // its frame.
            positions[i] = position;
            position += acc / rate60;
        }
        benchmark::DoNotOptimize(positions.data());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(plainIncrementLoop);

// Both cosine benchmarks read these same values, which run from 3.0 to 4.023 and so pass through
// the cosine's minimum at pi.
std::vector<double> phases()
{
    std::vector<double> values(FRAMES);
    for (std::uint32_t i = 0; i < FRAMES; ++i) {
        values[i] = 0.001 * i + 3.0;
    }
    return values;
}

void ippCosine(benchmark::State& state)
{
    const std::vector<double> source = phases();
    std::vector<double> target(FRAMES);
    for (auto _ : state) {
        // The A53 variant is the library's full double accuracy level, which keeps the comparison
        // with std::cos a fair one.
        ippsCos_64f_A53(source.data(), target.data(), static_cast<int>(FRAMES));
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(ippCosine);

void stdCosineLoop(benchmark::State& state)
{
    const std::vector<double> source = phases();
    std::vector<double> target(FRAMES);
    for (auto _ : state) {
        for (std::uint32_t i = 0; i < FRAMES; ++i) {
            target[i] = std::cos(source[i]);
        }
        benchmark::DoNotOptimize(target.data());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(stdCosineLoop);

constexpr std::uint32_t COMPONENT_FRAMES = 256;

/// A playing transport's block context of COMPONENT_FRAMES, its rings a second deep.
struct PlayingContext {
    PlayingContext() : node(nullptr, 48000.0)
    {
        base::core::createFixedBlockPools();
        engine.sampleRate = 48000.0;
        engine.inverseSampleRate = 1.0 / 48000.0;
        engine.blockFrames = COMPONENT_FRAMES;
        node.processBlock(&engine, 0);
        node.finishBlock(&engine);
        node.startPlayback();
        // 200 blocks of 256 frames are 51,200 frames, more than the 48,000 of one second, so the
        // rings have been written all the way round before anything is timed. The context keeps
        // what the last of these blocks filled in.
        for (int b = 0; b < 200; ++b) {
            node.processBlock(&engine, 0);
            node.fillContext(&engine, &context, 0);
            node.finishBlock(&context);
        }
    }

    kst::core::TransportNode node;
    engine::Context engine;
    engine::Context context;
};

// The transport does not advance inside the timed loop: each iteration processes the same context
// again, so only the component's own work is measured.
void transportComponent(benchmark::State& state, std::int64_t mask)
{
    PlayingContext playing;
    kst::common_atoms::TransportComponentNode component(nullptr, false, mask);
    component.refreshProcessFunc();
    for (auto _ : state) {
        component.processSinglePrecision(&playing.context);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COMPONENT_FRAMES);
}
// 0x7FF sets bits 0 to 10, one for each of the eleven outputs.
BENCHMARK_CAPTURE(transportComponent, allOutputs, 0x7FF);
BENCHMARK_CAPTURE(transportComponent, noOutput, 0);

/// The component's work as plain code: each ring read sample by sample with its index taken modulo the size.
void plainDelayedReadLoop(benchmark::State& state)
{
    PlayingContext playing;
    const engine::Context& context = playing.context;
    constexpr std::int64_t DELAY = 0;
    std::vector<float> out[7];
    for (std::vector<float>& values : out) {
        values.resize(COMPONENT_FRAMES);
    }
    for (auto _ : state) {
        // Size and write index come from the beat time ring alone, and the resulting index is used
        // on the other rings too, so this loop relies on all of them sharing one capacity and one
        // write position.
        const std::int32_t size = context.mBeatTimeHistory->getCapacity();
        const std::int32_t newest = context.mBeatTimeHistory->getWriteIndex();
        for (std::uint32_t i = 0; i < COMPONENT_FRAMES; ++i) {
            // With no delay this runs from 255 at the first frame down to 0 at the last, which
            // reads the slot at the write index itself.
            const std::int64_t back = DELAY + COMPONENT_FRAMES - 1 - i;
            // The remainder of a negative number is negative in C++, hence the added size and
            // second modulo. With a size of 48,000 and a write index of 10, the first frame gives
            // -245, which becomes 47,755.
            const auto index = static_cast<std::uint32_t>(((newest - back) % size + size) % size);
            const bool isPlaying = (context.mTransportFlagsHistory->data()[index] & 1) != 0;
            const float beat = static_cast<float>(static_cast<double>(context.mBeatTimeHistory->data()[index]) / 4294967296.0);
            out[0][i] = beat;
            out[1][i] = beat;
            out[2][i] = static_cast<float>(static_cast<double>(context.mContinuousBeatTimeHistory->data()[index]) / 4294967296.0);
            out[3][i] = static_cast<float>(context.mTempoHistory->data()[index]);
            // The increment counts only while the playing bit of the same ring slot is set; a
            // stopped frame yields zero.
            out[4][i] = isPlaying ? static_cast<float>(static_cast<double>(context.mBeatIncrementHistory->data()[index]) /
                                                       4294967296.0)
                                  : 0.0f;
            out[5][i] = 4.0f;
            out[6][i] = static_cast<float>(context.mTimeInSeconds + i * context.inverseSampleRate);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * COMPONENT_FRAMES);
}
BENCHMARK(plainDelayedReadLoop);

} // namespace
