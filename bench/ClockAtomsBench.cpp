// The clock and the step sequencer, each synced to a transport playing at 120 bpm in blocks of 256 frames, beside
// plain loops doing their per-frame work (the clock's grid number from the block's position at the tempo, the
// sequencer's countdown by the transport's per-frame increments), timed in turns in one benchmark
// (bench/PairedRatio.h); no goal is set, the ratios are for reference.
#include "engine/atoms/ClockAtomProcessor.h"
#include "engine/atoms/StepSequencerAtomProcessor.h"

#include "engine/graph/BeatTime.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/HistoryRing.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr double RATE = 48000.0;
constexpr int BATCH = 64;
constexpr double ONE_BEAT = 4294967296.0;
const std::int64_t INCREMENT = static_cast<std::int64_t>(ONE_BEAT / 24000.0);

using kst::common_atoms::ClockAtomProcessor;
using kst::common_atoms::StepSequencerAtomProcessor;

/// A transport playing at 120 bpm: the block's context with its rings and per-frame increments, moved on a block
/// at a time.
struct Transport {
    Transport()
    {
        context.sampleRate = RATE;
        context.inverseSampleRate = 1.0 / RATE;
        context.blockFrames = FRAMES;
        context.tempo = tempo.data();
        context.playing = true;
        context.mBeatTimeHistory = &beats;
        context.mTransportFlagsHistory = &flags;
        context.mBeatIncrementPerSample = increments.data();
        context.mBeatIncrementSum = INCREMENT * FRAMES;
    }

    void advance()
    {
        context.beatPositions[0] = engine::BeatTime::fromRaw(position);
        for (std::uint32_t k = 0; k < FRAMES; ++k) {
            beats.push(position + k * INCREMENT);
            flags.push(1);
        }
        position += INCREMENT * FRAMES;
    }

    engine::HistoryRing<std::int64_t> beats{96000};
    engine::HistoryRing<std::uint8_t> flags{96000};
    std::vector<double> tempo = std::vector<double>(FRAMES, 120.0);
    std::vector<std::int64_t> increments = std::vector<std::int64_t>(FRAMES, INCREMENT);
    std::int64_t position = 0;
    engine::Context context;
};

struct ClockRig {
    ClockRig()
    {
        clock.connectInport(ClockAtomProcessor::RATE_INPORT, &rate);
        clock.connectInport(ClockAtomProcessor::SYNC_INPORT, &sync);
        rate.getBuffer()->setConstant(0.0625f);
        sync.getEvents<engine::BoolEvent>()->add({INT_MIN, 1});
        clock.refreshProcessFunc();
        process = clock.getProcessFunc();
    }

    void run()
    {
        transport.advance();
        process(&transport.context);
        benchmark::ClobberMemory();
    }

    engine::tests::TestEngine engine{FRAMES, RATE};
    ClockAtomProcessor clock{{0, {0, 26}, {8}}};
    engine::AudioOutport rate{FRAMES, 1};
    engine::EventOutport sync{engine::createEventBuffer(26, 4)};
    Transport transport;
    engine::ProcessableAndProcessFunc process;
};

/// The clock's grid number per frame from the block's start at the tempo, a tick where it moves.
struct PlainClock {
    void run()
    {
        transport.advance();
        std::uint32_t count = 0;
        const std::int64_t start = transport.context.beatPositions[0].getRaw();
        for (std::uint32_t k = 0; k < FRAMES; ++k) {
            const auto position = start + static_cast<std::int64_t>(k * 120.0 / 60.0 / RATE * ONE_BEAT);
            const auto number = static_cast<std::int32_t>(std::trunc(position / ONE_BEAT * 4.0));
            if (number != last) {
                last = number;
                ticks[count++] = k << 8;
            }
        }
        benchmark::DoNotOptimize(count);
        benchmark::ClobberMemory();
    }

    Transport transport;
    std::vector<std::uint32_t> ticks = std::vector<std::uint32_t>(FRAMES);
    std::int32_t last = -1;
};

struct SequencerRig {
    SequencerRig()
    {
        sequencer.connectInport(StepSequencerAtomProcessor::RATE_INPORT, &rate);
        sequencer.connectInport(StepSequencerAtomProcessor::SYNC_INPORT, &flag);
        sequencer.connectInport(StepSequencerAtomProcessor::SHUFFLE_INPORT, &flag);
        sequencer.connectInport(StepSequencerAtomProcessor::COUNT_INPORT, &count);
        rate.getBuffer()->setConstant(4.0f);
        flag.getEvents<engine::BoolEvent>()->add({INT_MIN, 1});
        count.getEvents<engine::IntEvent>()->add({INT_MIN, 16});
        sequencer.refreshProcessFunc();
        process = sequencer.getProcessFunc();
    }

    void run()
    {
        transport.advance();
        process(&transport.context);
        benchmark::ClobberMemory();
    }

    engine::tests::TestEngine engine{FRAMES, RATE};
    StepSequencerAtomProcessor sequencer{{0, {0, 26, 26, 25, 8}, {25}}};
    engine::AudioOutport rate{FRAMES, 1};
    engine::EventOutport flag{engine::createEventBuffer(26, 4)};
    engine::EventOutport count{engine::createEventBuffer(25, 4)};
    Transport transport;
    engine::ProcessableAndProcessFunc process;
};

/// The sequencer's countdown by the per-frame increments, a step and a new step length where it runs out.
struct PlainSequencer {
    void run()
    {
        transport.advance();
        const std::int64_t step = static_cast<std::int64_t>(ONE_BEAT / 4.0);
        if (timeToNext >= INCREMENT * FRAMES) {
            timeToNext -= INCREMENT * FRAMES;
        } else {
            for (std::uint32_t k = 0; k < FRAMES; ++k) {
                timeToNext -= transport.increments[k];
                if (timeToNext <= 0) {
                    index = index + 1 >= 16 ? 0 : index + 1;
                    timeToNext += step;
                }
            }
        }
        benchmark::DoNotOptimize(index);
        benchmark::ClobberMemory();
    }

    Transport transport;
    std::int64_t timeToNext = 0;
    std::int32_t index = 0;
};

void syncedClockBesidePlainLoop(benchmark::State& state)
{
    ClockRig clock;
    PlainClock plain;
    bench::measurePaired(state, BATCH, [&] { clock.run(); }, [&] { plain.run(); });
}
BENCHMARK(syncedClockBesidePlainLoop);

void syncedSequencerBesidePlainLoop(benchmark::State& state)
{
    SequencerRig sequencer;
    PlainSequencer plain;
    bench::measurePaired(state, BATCH, [&] { sequencer.run(); }, [&] { plain.run(); });
}
BENCHMARK(syncedSequencerBesidePlainLoop);

} // namespace
