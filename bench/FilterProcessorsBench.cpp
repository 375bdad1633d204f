// The filter processors against plain loops of the same math compiled at -O3 with AVX2 and FMA
// (FilterProcessorsBenchReference.cpp), on the same data, 512 frames per call, denormals flushed as on the audio
// thread. "ns/frame" is the time per frame of the block (all channels); the goal is a processor at or below its
// plain loop. The vector exponential's AVX2 run is reported beside its scalar twin over the same values: the
// goal is a third of the time or less.
#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/SharedConstants.h"
#include "engine/processors/BandlimitedImpulseProcessor.h"
#include "engine/processors/HalfratePolyphaseBaseProcessor.h"
#include "engine/processors/LadderFilterProcessor.h"
#include "engine/processors/MultimodeFilterProcessor.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "platform/ipp/simd/Arrays.h"
#include "platform/ipp/simd/Exp.h"
#include "platform/ipp/simd/Scalar.h"

#include "bench/BenchNoise.h"
#include "bench/FilterProcessorsBenchReference.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 512;
constexpr double RATE = 48000.0;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
constexpr float MIX[5] = {0.25f, -1.0f, 1.5f, 0.5f, 1.0f};
constexpr float RESONANCE = 0.6f;

// Releases the buffer's memory with std::free, so no destructor runs for it; plain delete must not
// be used on these pointers.
struct FreeBuffer {
    void operator()(engine::AudioBuffer* buffer) const { std::free(buffer); }
};
using BufferPtr = std::unique_ptr<engine::AudioBuffer, FreeBuffer>;

// Copies the whole vector and then sets the stride to the channel count. Nothing checks the size,
// so the buffer must have room for all the values.
void fill(engine::AudioBuffer& buffer, const std::vector<float>& values, std::uint32_t channels)
{
    std::copy(values.begin(), values.end(), buffer.getSamples());
    buffer.setStride(static_cast<std::int32_t>(channels));
}

// The frame count is the number of values divided by the channels, so the vector should hold whole
// frames: 1024 values with 2 channels make 512 frames.
BufferPtr bufferOf(const std::vector<float>& values, std::uint32_t channels)
{
    BufferPtr buffer(engine::AudioBuffer::allocate(static_cast<std::uint32_t>(values.size() / channels), channels));
    fill(*buffer, values, channels);
    return buffer;
}

/// A cutoff sweeping up and down over the block, in semitones.
std::vector<float> pitches()
{
    std::vector<float> values(FRAMES);
    for (std::uint32_t frame = 0; frame < FRAMES; ++frame) {
        // The value climbs from 60 to 60 + 40 * 127 / 128 = 99.6875 over 128 frames and starts
        // again at 60 on frame 128, which makes four ramps in a block of 512.
        values[frame] = 60.0f + 40.0f * static_cast<float>(frame % 128) / 128.0f;
    }
    return values;
}

engine::Context blockContext(std::uint32_t frames)
{
    engine::Context context;
    context.blockFrames = frames;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    return context;
}

void countFrames(benchmark::State& state, double framesPerCall)
{
    // The rate flag divides the value by the elapsed seconds and the invert flag turns that over,
    // giving seconds per 1e9 frames, which is nanoseconds per frame. For example, 1,000,000 calls
    // of 512 frames count as 0.512; if they take 0.1 s the result is 0.1 / 0.512, about 0.195 ns.
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * framesPerCall * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

/// Runs the processor's process function on the context until the benchmark stops.
void runProcessor(benchmark::State& state, engine::Processor& processor, const engine::Context& context)
{
    // Set before the loop on the thread that runs it, as the plain loops do for themselves.
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    // Callers connect the inports before they come here, so the function is refreshed and fetched
    // with the connections in place.
    processor.refreshProcessFunc();
    const engine::ProcessableAndProcessFunc process = processor.getProcessFunc();
    for (auto _ : state) {
        process(&context);
        // Makes the compiler assume that memory is read here, so the output written by the call
        // counts as used.
        benchmark::ClobberMemory();
    }
}

void multimodeFilter(benchmark::State& state)
{
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    engine::tests::TestEngine engine(FRAMES, RATE);
    // The port code follows the channel count: 1 channel gives 0, 2 give 1, and the remaining case
    // registered below, 8 channels, gives 3.
    const std::int32_t code = channels == 1 ? 0 : channels == 2 ? 1 : 3;
    const std::unique_ptr<engine::Processor> filter(
        engine::ProcessorCreatorSingleton<engine::MultimodeFilterProcessor>::instance().create(
            {0, std::vector<std::int32_t>(8, code), {code}}));
    // The processor is given raw outport pointers. Holding each outport through a unique_ptr keeps
    // its address fixed when the vector grows, and the vector lives until the run is over.
    std::vector<std::unique_ptr<engine::AudioOutport>> sources;
    const auto connect = [&](std::uint32_t inport, const std::vector<float>& values, std::uint32_t width) {
        sources.push_back(std::make_unique<engine::AudioOutport>(FRAMES, width));
        // A single value stands for a constant control: only the first VECTOR_FLOATS samples are
        // filled with it, and the stride is left as the outport set it up. Longer inputs are
        // copied whole with their width as the stride.
        if (values.size() == 1) {
            std::fill_n(sources.back()->getBuffer()->getSamples(), engine::AudioBuffer::VECTOR_FLOATS, values[0]);
        } else {
            fill(*sources.back()->getBuffer(), values, width);
        }
        filter->connectInport(inport, sources.back().get());
    };
    // The eight inports are the signal at 0, the pitch at 1, the resonance at 2 and the five mix
    // gains at 3 to 7. The noise is requested with the same count and the same 5 as in the plain
    // loop, so both filter the same input.
    connect(0, bench::noise(std::size_t{FRAMES} * channels, 5), channels);
    connect(1, pitches(), 1);
    connect(2, {RESONANCE}, 1);
    for (std::uint32_t i = 0; i < 5; ++i) {
        connect(3 + i, {MIX[i]}, 1);
    }
    runProcessor(state, *filter, blockContext(FRAMES));
    // Frames are counted once whatever the channel count, so the figure for 8 channels is the time
    // to filter all eight for one frame.
    countFrames(state, FRAMES);
}
BENCHMARK(multimodeFilter)->Arg(1)->Arg(2)->Arg(8);

void multimodePlainLoop(benchmark::State& state)
{
    const auto channels = static_cast<std::size_t>(state.range(0));
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const std::vector<float> in = bench::noise(FRAMES * channels, 5);
    const std::vector<float> pitch = pitches();
    std::vector<float> out(FRAMES * channels);
    // Five floats of state per channel, kept outside the loop so that the filter runs on from one
    // block to the next.
    std::vector<float> filterState(5 * channels);
    for (auto _ : state) {
        bench::reference::multimode(in.data(), out.data(), FRAMES, channels, pitch.data(), RESONANCE, MIX,
                                    static_cast<float>(1.0 / RATE), filterState.data());
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(multimodePlainLoop)->Arg(1)->Arg(2)->Arg(8);

void ladderCoefficients(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const BufferPtr pitch = bufferOf(pitches(), 1);
    // Resonance varies per frame between 0 and 1; the plain version below asks for the same noise,
    // so both sides compute from equal inputs.
    const BufferPtr resonance = bufferOf(bench::noise(FRAMES, 9, 0.0f, 1.0f), 1);
    const BufferPtr g(engine::AudioBuffer::allocate(FRAMES, 1));
    const BufferPtr k(engine::AudioBuffer::allocate(FRAMES, 1));
    const BufferPtr a(engine::AudioBuffer::allocate(FRAMES, 1));
    const engine::Context context = blockContext(FRAMES);
    for (auto _ : state) {
        // Called directly as a static function on buffers, so neither a processor nor its ports
        // add to the time. The results go to g, k and a.
        engine::LadderFilterProcessor::computeCoefficients(&context, *g, *k, *a, *pitch, *resonance);
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(ladderCoefficients);

void ladderCoefficientsPlainLoop(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const std::vector<float> pitch = pitches();
    const std::vector<float> resonance = bench::noise(FRAMES, 9, 0.0f, 1.0f);
    // Three separate outputs, matching the three buffers the processor's version fills.
    std::vector<float> g(FRAMES);
    std::vector<float> k(FRAMES);
    std::vector<float> a(FRAMES);
    for (auto _ : state) {
        bench::reference::ladderCoefficients(pitch.data(), resonance.data(), g.data(), k.data(), a.data(), FRAMES,
                                             static_cast<float>(1.0 / RATE));
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(ladderCoefficientsPlainLoop);

// Stereo, run in the higher rate's context of 512 frames: the decimator reads 512 frames and writes 256, the
// interpolator reads 256 and writes 512. Counted per frame of the higher rate.
template <class P>
void polyphase(benchmark::State& state)
{
    engine::tests::TestEngine engine(FRAMES, RATE);
    const std::unique_ptr<engine::Processor> resampler(
        engine::ProcessorCreatorSingleton<P>::instance().create({0, {1}, {1}}));
    engine::AudioOutport signal(FRAMES, 2);
    // The buffer holds 512 stereo frames, 1024 floats, for both directions, though the
    // interpolator needs only the first 256 frames of it.
    fill(*signal.getBuffer(), bench::noise(2 * FRAMES, 3), 2);
    resampler->connectInport(0, &signal);
    runProcessor(state, *resampler, blockContext(FRAMES));
    countFrames(state, FRAMES);
}
// The explicit names replace the template spelling in the report and leave both directions easy to
// select with a filter.
BENCHMARK(polyphase<engine::PolyphaseDownsamplingProcessor>)->Name("polyphaseDownsampling");
BENCHMARK(polyphase<engine::PolyphaseUpsamplingProcessor>)->Name("polyphaseUpsampling");

void polyphasePlainLoop(benchmark::State& state)
{
    // Argument 1 runs the decimator and 0 the interpolator, so one function serves as yardstick
    // for both processors.
    const bool decimator = state.range(0) != 0;
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const std::vector<float> in = bench::noise(2 * FRAMES, 3);
    std::vector<float> out(2 * FRAMES);
    // Both tables hold four floats for each unit of the count passed along with them: 16 floats go
    // with 4 here, and 8 go with 2 for the interpolator.
    const float down[] = {0.0771150813f, 0.0771150813f, 0.265968531f, 0.265968531f,
                          0.482070625f,  0.482070625f,  0.665104151f, 0.665104151f,
                          0.796820462f,  0.796820462f,  0.88410151f,  0.88410151f,
                          0.941251457f,  0.941251457f,  0.982005417f, 0.982005417f};
    const float up[] = {0.120732121f, 0.120732121f, 0.390362173f, 0.390362173f,
                        0.663202047f, 0.663202047f, 0.890786827f, 0.890786827f};
    // Lives outside the loop, so the filters continue from block to block. The previous pair is
    // used by the decimator alone.
    float filterState[4 * 8] = {};
    float previous[2] = {};
    for (auto _ : state) {
        if (decimator) {
            // Both calls pass 256, the frame count of the lower rate: the decimator turns 512
            // frames into 256 and the interpolator 256 into 512. Counting 512 frames per call
            // therefore fits either direction.
            bench::reference::decimateStereo(in.data(), out.data(), FRAMES / 2, down, 4, filterState, previous);
        } else {
            bench::reference::interpolateStereo(in.data(), out.data(), FRAMES / 2, up, 2, filterState);
        }
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(polyphasePlainLoop)->ArgName("decimator")->Arg(1)->Arg(0);

constexpr std::size_t IMPULSES = 16;

std::vector<std::int32_t> impulseTimes()
{
    std::vector<std::int32_t> times;
    for (std::size_t i = 0; i < IMPULSES; ++i) {
        // Packs the frame number above eight low bits. The impulses lie 512 / 16 = 32 frames
        // apart, and the remainder stays below 256, so it cannot spill into the frame. For i = 1
        // this is 32 << 8 | 37 = 8229; for i = 7 it is 224 << 8 | 3 = 57347. The times come out in
        // rising order.
        times.push_back(static_cast<std::int32_t>((i * FRAMES / IMPULSES) << 8 | (i * 37 % 256)));
    }
    return times;
}

void bandlimitedImpulses(benchmark::State& state)
{
    engine::tests::TestEngine engine(FRAMES, RATE);
    const std::unique_ptr<engine::Processor> processor(
        engine::ProcessorCreatorSingleton<engine::BandlimitedImpulseProcessor>::instance().create({0, {9}, {0}}));
    // The outport is created with the same code, 9, that the processor's inport was given; the
    // cast below relies on this being an event outport.
    const std::unique_ptr<engine::Outport> events = engine::createOutport(9, 0);
    auto& buffer = *static_cast<engine::EventOutport&>(*events).getEvents<engine::FloatEvent>();
    // The events are added once, in time order, before the run. The loop does not clear them, so
    // each call is presented with the same 16 impulses.
    for (const std::int32_t time : impulseTimes()) {
        buffer.add({time, 0.5f});
    }
    processor->connectInport(0, events.get());
    runProcessor(state, *processor, blockContext(FRAMES));
    countFrames(state, FRAMES);
}
BENCHMARK(bandlimitedImpulses);

void bandlimitedImpulsesPlainLoop(benchmark::State& state)
{
    const std::vector<std::int32_t> times = impulseTimes();
    const std::vector<float> amplitudes(IMPULSES, 0.5f);
    // Leaves 16 floats of room after the 512 frames that are counted.
    std::vector<float> out(FRAMES + 16);
    // Fetched once before the loop, so the lookup is not part of the measured time.
    const float* table = engine::SharedConstants::interpolationTable();
    for (auto _ : state) {
        bench::reference::impulses(out.data(), FRAMES, times.data(), amplitudes.data(), IMPULSES, table);
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(bandlimitedImpulsesPlainLoop);

void exponentials(benchmark::State& state)
{
    const bool avx2 = state.range(0) != 0;
    // The range keeps the results within normal floats: exp(-87) is about 1.6e-38, just above the
    // smallest normal value of about 1.18e-38, and exp(88) is about 1.7e38, below the largest of
    // about 3.4e38. Neither run is slowed by denormals or ends in infinity.
    const std::vector<float> in = bench::noise(4096, 11, -87.0f, 88.0f);
    std::vector<float> out(in.size());
    for (auto _ : state) {
        if (avx2) {
            bench::reference::exponentialsAvx2(in.data(), out.data(), in.size());
        } else {
            using Floats = ipp::simd::scalar::Floats8;
            // The scalar twin applies the same exponential through the eight-lane scalar type,
            // over the same input as the AVX2 run.
            ipp::simd::eachLane<Floats>(in.data(), out.data(), in.size(), [](Floats x) { return ipp::simd::exp(x); });
        }
        benchmark::ClobberMemory();
    }
    // Here a frame is one value, so 4096 are counted per call instead of the 512 used by the other
    // benchmarks.
    countFrames(state, static_cast<double>(in.size()));
}
BENCHMARK(exponentials)->ArgName("avx2")->Arg(1)->Arg(0);

} // namespace
