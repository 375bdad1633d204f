// The ranged logarithm of a stereo signal in blocks of 256 frames beside a plain loop of the same clamp, std::log
// and multiply-add (goal: at least as fast, a ratio of at most 1.0), and the note delay compensation passing 128
// note records a block through its ring beside a plain loop passing the same records through a ring of its own
// (goal: within 1.5×). Subject and reference are timed in turns in one benchmark (bench/PairedRatio.h).
#include "engine/atoms/ConversionAtomProcessors.h"
#include "engine/atoms/DelayCompensationProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 256;
constexpr double RATE = 48000.0;
constexpr int BATCH = 64;
constexpr std::uint32_t NOTES = 128;
// Longer than one block of 256 frames, so no note can leave in the block it arrived in, and the
// ring has to carry records across calls.
constexpr std::int32_t DELAY = 300;

engine::Context blockContext()
{
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    context.blockFrames = FRAMES;
    return context;
}

// The input is written once in the constructor and never changed, so each run converts the same
// 512 samples.
struct RangedLogRig {
    RangedLogRig()
    {
        float* samples = input.getBuffer()->getSamples();
        for (std::uint32_t k = 0; k < FRAMES * 2; ++k) {
            // Values stay between 0.01 and 0.99, inside the range that the plain loop clamps to,
            // so the clamp is computed but alters no sample.
            samples[k] = 0.5f + 0.49f * std::sin(0.01f * static_cast<float>(k));
        }
        input.getBuffer()->setStride(2);
        processor.connectInport(0, &input);
        // The process function is fetched only after the input is connected and its stride set,
        // since it is kept for all later runs.
        processor.refreshProcessFunc();
        process = processor.getProcessFunc();
    }

    void run()
    {
        process(&context);
        benchmark::ClobberMemory();
    }

    // Declared first, so the engine is constructed before the processor and destroyed after it.
    engine::tests::TestEngine engine{FRAMES, RATE};
    kst::common_atoms::LinearToRangedLogAtomProcessor processor{{0, {1}, {1}}};
    engine::AudioOutport input{FRAMES, 2};
    engine::Context context = blockContext();
    engine::ProcessableAndProcessFunc process;
};

struct PlainRangedLog {
    void run()
    {
        const float floor = static_cast<float>(std::pow(10.0, -60.0 / 20.0));
        // Maps the floor to 0 and full scale to 1: the floor is 0.001, its logarithm about -6.908,
        // so the scale is about 0.1448 and an input of 0.0316 gives about 0.5.
        const float scale = -1.0f / std::log(floor);
        for (std::uint32_t k = 0; k < FRAMES * 2; ++k) {
            // Clamping before the logarithm keeps zero and negative samples out of it.
            out[k] = std::fma(std::log(std::max(floor, std::min(1.0f, in[k]))), scale, 1.0f);
        }
        benchmark::ClobberMemory();
    }

    std::vector<float> in = [] {
        std::vector<float> samples(FRAMES * 2);
        for (std::uint32_t k = 0; k < FRAMES * 2; ++k) {
            samples[k] = 0.5f + 0.49f * std::sin(0.01f * static_cast<float>(k));
        }
        return samples;
    }();
    std::vector<float> out = std::vector<float>(FRAMES * 2);
};

engine::NoteEvent noteAt(std::uint32_t k)
{
    // The time holds the frame above 8 fractional bits. Notes fall on every second frame, so the
    // 128 of them span frames 0 to 254 and fit one block.
    return engine::NoteEvent(static_cast<std::int32_t>((k * 2) << 8), engine::NoteEvent::NOTE_ON, 0,
                             static_cast<std::int32_t>(k % 128), 0.5f);
}

struct NoteDelayRig {
    NoteDelayRig()
    {
        processor.setDelay(DELAY);
        processor.connectInport(0, &input);
        processor.refreshProcessFunc();
        process = processor.getProcessFunc();
        // The records are added once and not cleared between runs, so every block presents the
        // same 128 notes.
        auto& records = *input.getEvents<engine::NoteEvent>();
        for (std::uint32_t k = 0; k < NOTES; ++k) {
            records.add(noteAt(k));
        }
    }

    void run()
    {
        process(&context);
        benchmark::ClobberMemory();
    }

    engine::tests::TestEngine engine{FRAMES, RATE};
    kst::common_atoms::NoteDelayCompensationAtomProcessor processor{{0, {12}, {12}}};
    engine::EventOutport input{engine::createEventBuffer(12, NOTES)};
    engine::Context context = blockContext();
    engine::ProcessableAndProcessFunc process;
};

/// Each record into a ring, then out of it at its frame plus the delay, the waiting ones moved back a block.
struct PlainNoteRing {
    PlainNoteRing()
    {
        for (std::uint32_t k = 0; k < NOTES; ++k) {
            in.push_back(noteAt(k));
        }
    }

    void run()
    {
        // The output would otherwise grow by up to 128 records with each run.
        out.clear();
        for (const engine::NoteEvent& note : in) {
            ring[write++ & MASK] = note;
        }
        // A note is due when its frame plus the delay falls inside this block, that is, when its
        // frame is below 256 - 300 = -44. The first run emits nothing. The second emits the notes
        // now at -256 to -46, at frames 44 to 254. From the third on, the 22 left over come out
        // first, at frames 0 to 42, making 128 a block.
        while (read != write && (ring[read & MASK].time >> 8) < static_cast<std::int32_t>(FRAMES) - DELAY) {
            engine::NoteEvent note = ring[read++ & MASK];
            note.time = ((note.time >> 8) + DELAY) << 8;
            out.add(note);
        }
        // Waiting times are relative to the current block, so they drop by 256 frames for the next
        // one and turn negative. Comparing with != keeps the loop right when the counters wrap.
        for (std::uint32_t k = read; k != write; ++k) {
            ring[k & MASK].time -= static_cast<std::int32_t>(FRAMES << 8);
        }
        benchmark::ClobberMemory();
    }

    // One less than a power of two, so masking the free-running counters gives a slot even after
    // they overflow. At most 278 notes wait at once, far below the 16384 slots.
    static constexpr std::uint32_t MASK = 16383;
    std::vector<engine::NoteEvent> in;
    std::vector<engine::NoteEvent> ring = std::vector<engine::NoteEvent>(MASK + 1);
    std::unique_ptr<engine::EventBufferBase> own = engine::createEventBuffer(12, 512);
    // Refers into the buffer that own holds, so it must be declared after own.
    engine::EventBuffer<engine::NoteEvent>& out = *static_cast<engine::EventBuffer<engine::NoteEvent>*>(own.get());
    std::uint32_t read = 0;
    std::uint32_t write = 0;
};

void rangedLogBesidePlainLoop(benchmark::State& state)
{
    RangedLogRig rig;
    PlainRangedLog plain;
    bench::measurePaired(state, BATCH, [&] { rig.run(); }, [&] { plain.run(); }, [] {});
}
BENCHMARK(rangedLogBesidePlainLoop);

void noteDelayBesidePlainRing(benchmark::State& state)
{
    NoteDelayRig rig;
    PlainNoteRing plain;
    bench::measurePaired(state, BATCH, [&] { rig.run(); }, [&] { plain.run(); }, [] {});
}
BENCHMARK(noteDelayBesidePlainRing);

} // namespace
