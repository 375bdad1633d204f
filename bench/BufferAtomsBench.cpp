// The buffer reader's interpolated stereo read, 256 frames with a time per frame, beside a plain scalar 16-tap loop
// doing the same reads with the same coefficients (goal: at least 1.5× faster); and the writer with a reader
// copying whole frames, 256 stereo frames, beside two memcpy of the same bytes (goal: within 1.5×).
#include "engine/atoms/BufferAtomProcessors.h"
#include "engine/atoms/SharedAudioBuffer.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/SharedConstants.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using kst::common_atoms::BufferReaderAtomProcessor;
using kst::common_atoms::BufferWriterAtomProcessor;
using kst::common_atoms::SharedAudioBuffer;
using kst::common_atoms::SharedAudioBufferSet;

constexpr std::uint32_t FRAMES = 256;
// Counted in floats, so 65536 stereo frames. A power of two, because ring positions wrap by
// masking with the length minus one.
constexpr std::uint32_t LENGTH = 1u << 17;

/// A stereo writer and reader on one filled ring, the reader's time input a slowly moving time per frame.
struct Pair {
    // The mode selects the reader's kind of read. Both inputs are filled before the writer runs,
    // since those runs put the signal into the ring.
    explicit Pair(std::int32_t mode)
        : engine(FRAMES, 48000.0), rings(new SharedAudioBufferSet()), signal(FRAMES, 2), time(FRAMES, 1)
    {
        rings->rings.emplace_back(new SharedAudioBuffer(2, LENGTH));
        writer.reset(dynamic_cast<BufferWriterAtomProcessor*>(
            engine::ProcessorCreatorSingleton<BufferWriterAtomProcessor>::instance().create({})));
        writer->setRing(rings->ringOf(0), false);
        writer->connectInport(0, &signal);
        writer->refreshProcessFunc();
        engine::ProcessorPortLayout layout;
        layout.outportCodes.push_back(1);   // stereo float audio
        reader.reset(dynamic_cast<BufferReaderAtomProcessor*>(
            engine::ProcessorCreatorSingleton<BufferReaderAtomProcessor>::instance().create(layout, {1, 0})));
        reader->configure(rings, mode, false, true);
        reader->connectInport(0, &time);
        reader->refreshProcessFunc();
        engine::AudioBuffer& input = *signal.getBuffer();
        input.setStride(2);
        // A ramp from 0 to 0.96 that repeats every 97 floats; as 97 is odd, the two channels
        // differ.
        for (std::uint32_t k = 0; k < 2 * FRAMES; ++k) {
            input.getSamples()[k] = static_cast<float>(k % 97) * 0.01f;
        }
        engine::AudioBuffer& times = *time.getBuffer();
        times.setStride(1);
        // Seconds: 2400 frames at 48 kHz for the first frame, then about 0.48 frames more for each
        // next one, so the fraction, and with it the coefficient row, keeps changing.
        for (std::uint32_t j = 0; j < FRAMES; ++j) {
            times.getSamples()[j] = 0.05f + 0.00001f * static_cast<float>(j);
        }
        context.sampleRate = 48000.0;
        context.blockFrames = FRAMES;
        // 256 blocks of 512 floats make 131072, which is one full turn of the ring.
        for (std::uint32_t block = 0; block < LENGTH / (2 * FRAMES); ++block) {
            writer->runIfChosen(&context);
        }
    }

    // Declared first, so the engine is built before the other members and destroyed after them;
    // likewise the processors go before the outports connected to them.
    engine::tests::TestEngine engine;
    base::core::SmartPtr<SharedAudioBufferSet> rings;
    engine::AudioOutport signal;
    engine::AudioOutport time;
    std::unique_ptr<BufferWriterAtomProcessor> writer;
    std::unique_ptr<BufferReaderAtomProcessor> reader;
    engine::Context context;
};

void readerInterpolatedStereo(benchmark::State& state)
{
    Pair pair(BufferReaderAtomProcessor::FIR);
    // The writer stays idle here, so each iteration works on the ring as the constructor left it.
    for (auto _ : state) {
        pair.reader->runIfChosen(&pair.context);
        benchmark::DoNotOptimize(pair.reader->getOutport(0));
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(readerInterpolatedStereo);

/// The yardstick: the same delays, rows and taps, one tap and channel at a time.
void scalarSixteenTapLoop(benchmark::State& state)
{
    Pair pair(BufferReaderAtomProcessor::FIR);
    const SharedAudioBuffer& ring = *pair.rings->ringOf(0);
    const float* data = ring.getData();
    const std::uint32_t mask = ring.getLength() - 1;
    const float* times = pair.time.getBuffer()->getSamples();
    const float* table = engine::SharedConstants::interpolationTable();
    // Turns seconds into frames as 32.32 fixed point: 0.05 s gives 2400 in the upper 32 bits and a
    // fraction of 0 in the lower.
    const float factor = 48000.0f * 4294967296.0f;
    std::vector<float> out(2 * FRAMES);
    for (auto _ : state) {
        // 16 floats are 8 stereo frames, so the taps run from 8 frames before the delayed position
        // to 7 after it.
        const std::uint32_t base = (ring.loadWritePosition() - 16) & mask;
        for (std::uint32_t j = 0; j < FRAMES; ++j) {
            const auto delay = static_cast<std::int64_t>(times[j] * factor);
            const auto hi = static_cast<std::uint32_t>(delay >> 32);
            // The complement makes the row fall as the fraction grows: a fraction of 0 gives row
            // 255 with weight 65535, a half gives row 127.
            const std::uint32_t position = ~static_cast<std::uint32_t>(delay);
            const float* row = table + (position >> 24) * 32;
            const auto weight = static_cast<float>((position >> 8) & 0xFFFFu);
            float left = 0.0f;
            float right = 0.0f;
            for (std::uint32_t k = 0; k < 16; ++k) {
                // A row holds 16 coefficients followed by their 16 slopes per unit of weight.
                const float c = row[k] + weight * row[16 + k];
                // The unsigned sum may wrap below zero; the mask still finds the right float
                // because the ring length divides 2^32. With j = 0 and a delay of 2400 the taps
                // start 4816 floats behind the write position and end 4786 behind it.
                const std::uint32_t at = (base + 2 * j - 2 * hi + 2 * k) & mask;
                left += c * data[at];
                right += c * data[at + 1];
            }
            out[2 * j] = left;
            out[2 * j + 1] = right;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(scalarSixteenTapLoop);

void writerAndNearestReader(benchmark::State& state)
{
    Pair pair(BufferReaderAtomProcessor::NEAREST);
    for (auto _ : state) {
        // The writer moves on by a block per iteration, so the pair walks through the whole ring
        // instead of staying on the same memory.
        pair.writer->runIfChosen(&pair.context);
        pair.reader->runIfChosen(&pair.context);
        benchmark::DoNotOptimize(pair.reader->getOutport(0));
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(writerAndNearestReader);

/// The yardstick: the block into a ring and a block out of it, two memcpy of the same bytes.
void twoMemcpy(benchmark::State& state)
{
    std::vector<float> ring(LENGTH + 8);
    std::vector<float> input(2 * FRAMES, 0.5f);
    std::vector<float> output(2 * FRAMES);
    std::uint32_t position = 0;
    for (auto _ : state) {
        // No split at the end is needed: position is a multiple of 512, so the last block starts
        // at 130560 and ends exactly at LENGTH.
        std::memcpy(ring.data() + position, input.data(), input.size() * sizeof(float));
        // Half a ring away, so the block read does not overlap the one just written: position
        // 130560 reads from 65024.
        std::memcpy(output.data(), ring.data() + ((position + LENGTH / 2) & (LENGTH - 1)), output.size() * sizeof(float));
        position = (position + 2 * FRAMES) & (LENGTH - 1);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetItemsProcessed(state.iterations() * FRAMES);
}
BENCHMARK(twoMemcpy);

} // namespace
