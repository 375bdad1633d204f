// The LFO's block of 256 frames, free-running sine at 1 Hz, beside a plain loop that takes sin once per 64 frames
// and runs to it in a straight line over the same frames, timed in turns in one benchmark (bench/PairedRatio.h),
// goal within 1.3×; and the synced LFO, following the transport's history rings, beside the free one, goal within
// 1.5×. Denormals flushed as on the audio thread.
#include "engine/atoms/LfoAtomProcessor.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr double RATE = 48000.0;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
constexpr int BATCH = 64;

using kst::common_atoms::LfoAtomProcessor;

/// One LFO on a constant rate and shape; synced, it follows rings of a transport playing at 120 bpm.
struct Rig {
    explicit Rig(bool synced)
    {
        lfo.connectInport(LfoAtomProcessor::RATE_INPORT, &rate);
        lfo.connectInport(LfoAtomProcessor::SHAPE_INPORT, &shape);
        rate.getBuffer()->setConstant(1.0f);
        shape.getEvents<engine::IntEvent>()->add({INT_MIN, 0});
        if (synced) {
            lfo.connectInport(LfoAtomProcessor::SYNC_INPORT, &sync);
            sync.getEvents<engine::BoolEvent>()->add({INT_MIN, 1});
            for (std::int64_t frame = 0; frame < 96000; ++frame) {
                beats.push(frame * (std::int64_t{1} << 32) / 24000);
                flags.push(1);
            }
            context.mBeatTimeHistory = &beats;
            context.mTransportFlagsHistory = &flags;
        }
        lfo.refreshProcessFunc();
        process = lfo.getProcessFunc();
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        context.blockFrames = FRAMES;
        context.tempo = tempo.data();
    }

    void run()
    {
        process(&context);
        benchmark::ClobberMemory();
    }

    engine::tests::TestEngine engine{FRAMES, RATE};
    LfoAtomProcessor lfo{{0, {0, 25, 8, 26}, {0}}};
    engine::AudioOutport rate{FRAMES, 1};
    engine::EventOutport shape{engine::createEventBuffer(25, 4)};
    engine::EventOutport sync{engine::createEventBuffer(26, 4)};
    engine::HistoryRing<std::int64_t> beats{96000};
    engine::HistoryRing<std::uint8_t> flags{96000};
    std::vector<double> tempo = std::vector<double>(FRAMES, 120.0);
    engine::Context context;
    engine::ProcessableAndProcessFunc process;
};

/// sin once per 64 frames, a straight line to it over the 64 frames after.
struct PlainLoop {
    void run()
    {
        for (std::uint32_t start = 0; start < FRAMES; start += 64) {
            phase += 64.0 / RATE;
            phase -= phase >= 1.0 ? 1.0 : 0.0;
            const float target = 0.5f + 0.5f * static_cast<float>(std::sin(phase * 6.283185307179586));
            const float increment = (target - value) * (1.0f / 64.0f);
            for (std::uint32_t k = 0; k < 64; ++k) {
                out[start + k] = value;
                value += increment;
            }
        }
        benchmark::ClobberMemory();
    }

    std::vector<float> out = std::vector<float>(FRAMES);
    double phase = 0.0;
    float value = 0.0f;
};

void freeSineBesidePlainLoop(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    Rig lfo(false);
    PlainLoop plain;
    bench::measurePaired(state, BATCH, [&] { lfo.run(); }, [&] { plain.run(); });
}
BENCHMARK(freeSineBesidePlainLoop);

void syncedBesideFree(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    Rig synced(true);
    Rig free(false);
    bench::measurePaired(state, BATCH, [&] { synced.run(); }, [&] { free.run(); });
}
BENCHMARK(syncedBesideFree);

} // namespace
