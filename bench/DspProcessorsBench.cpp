// The DSP processors against plain loops of the same math compiled at -O3 (DspProcessorsBenchReference.cpp),
// on the same data, 512 frames per call, denormals flushed as on the audio thread. "ns/frame" is the time per
// frame of the block (for stereo, both channels); the goal is a processor at or below its plain loop. The filter
// bank's forward transform is reported next to direct convolution of the same bands.
#include "engine/dsp/FftSetup.h"
#include "engine/dsp/FrequencyShifterFilter.h"
#include "engine/dsp/QuadratureOscillator.h"
#include "engine/processors/IIRProcessor.h"
#include "engine/processors/ParameterRamp.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/DspProcessorsBenchReference.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

namespace {

constexpr std::uint32_t FRAMES = 512;
// Bit 15 (0x8000) of the SSE control register flushes denormal results to zero, and bit 6 (0x0040)
// reads denormal inputs as zero.
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;

// Releases a buffer with std::free, so no destructor runs. The pointers wrapped in it here all
// come from AudioBuffer::allocate; one made with new must not be put in it.
struct FreeBuffer {
    void operator()(engine::AudioBuffer* buffer) const { std::free(buffer); }
};
using BufferPtr = std::unique_ptr<engine::AudioBuffer, FreeBuffer>;

// The seed is fixed, so calls with the same count return identical samples and a processor and its
// plain loop work on equal input. Values lie between -1 and 1.
std::vector<float> noise(std::size_t count)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<float> distribution(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& value : values) {
        value = distribution(random);
    }
    return values;
}

// Returns an owned buffer of FRAMES interleaved frames. The stride is set to the channel count,
// the distance from one frame to the next: stereo holds 1024 floats with stride 2.
BufferPtr noiseBuffer(std::uint32_t channels)
{
    BufferPtr buffer(engine::AudioBuffer::allocate(FRAMES, channels));
    const std::vector<float> values = noise(std::size_t{FRAMES} * channels);
    std::copy(values.begin(), values.end(), buffer->getSamples());
    buffer->setStride(static_cast<std::int32_t>(channels));
    return buffer;
}

void countFrames(benchmark::State& state, double framesPerCall)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    // Must run after the timed loop, when iterations() holds the final count. The counter is
    // billions of frames, divided by the measured time and then inverted, which leaves nanoseconds
    // per frame: 1,000,000 calls of 512 frames are 0.512, and in 0.256 s that gives a rate of 2,
    // shown as 0.5.
    state.counters["ns/frame"] = benchmark::Counter(static_cast<double>(state.iterations()) * framesPerCall * 1e-9,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A low-pass at 1 kHz, Q 0.7, 48 kHz.
constexpr double LOW_PASS[5] = {-1.8153396116625289, 0.83100558934675968, 0.0039164944210576, 0.0078329888421153,
                                0.0039164944210576};

// Measures the filter with settled coefficients: they arrive as one event in an untimed call, and
// the timed calls add no further event. The argument is the channel count and selects the signal's
// port type.
void iirProcessor(benchmark::State& state)
{
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    // The variable may share its name with the namespace, because a name in front of :: is looked
    // up only among namespaces, types and templates. It is declared first and so outlives the
    // processor and the ports.
    engine::tests::TestEngine engine(FRAMES);
    const std::unique_ptr<engine::Processor> biquad(
        engine::ProcessorCreatorSingleton<engine::IIRProcessor>::instance().create(
            {0, {channels == 1 ? 0 : 1, 27}, {channels == 1 ? 0 : 1}}));
    engine::AudioOutport signal(FRAMES, channels);
    const std::vector<float> values = noise(std::size_t{FRAMES} * channels);
    std::copy(values.begin(), values.end(), signal.getBuffer()->getSamples());
    signal.getBuffer()->setStride(static_cast<std::int32_t>(channels));
    const std::unique_ptr<engine::Outport> coefficients = engine::createOutport(27, 0);
    auto& stream = static_cast<engine::DiscreteParameterOutport&>(*coefficients);
    // The array goes in unchanged, in the order a1, a2, b0, b1, b2 that the plain loop reads as
    // well.
    stream.getEvents<engine::BiquadEvent>()->add(
        {0, 0, LOW_PASS[0], LOW_PASS[1], LOW_PASS[2], LOW_PASS[3], LOW_PASS[4]});
    biquad->connectInport(engine::IIRProcessor::SIGNAL_INPORT, &signal);
    biquad->connectInport(engine::IIRProcessor::COEFFICIENTS_INPORT, coefficients.get());
    // Both inports are connected before the refresh, and the function is fetched after it. The
    // loop keeps calling that fetched copy, so a change of connections would need a new refresh
    // and a new fetch.
    biquad->refreshProcessFunc();
    engine::Context context;
    context.blockFrames = FRAMES;
    const engine::ProcessableAndProcessFunc process = biquad->getProcessFunc();
    process(&context);
    stream.beginBlock();
    for (auto _ : state) {
        process(&context);
        // Makes the compiler assume that all memory is read here, so the output written by the
        // call can't be dropped as unused.
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(iirProcessor)->Arg(1)->Arg(2);

// The filter state lives outside the loop, so successive calls continue one signal although they
// read the same input block again. The state arrays have room for two channels, the largest
// argument registered.
void iirPlainLoop(benchmark::State& state)
{
    const auto channels = static_cast<std::size_t>(state.range(0));
    const std::vector<float> in = noise(FRAMES * channels);
    std::vector<float> out(FRAMES * channels);
    double state1[2] = {};
    double state2[2] = {};
    for (auto _ : state) {
        bench::reference::biquad(in.data(), out.data(), FRAMES, channels, LOW_PASS, state1, state2);
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(iirPlainLoop)->Arg(1)->Arg(2);

void quadratureOscillator(benchmark::State& state)
{
    engine::QuadratureOscillator oscillator;
    // Radians per frame: 1000 Hz at 48 kHz is about 0.1309, a full turn in 48 frames.
    oscillator.setRotation(2.0 * std::numbers::pi * 1000.0 / 48000.0);
    const BufferPtr in = noiseBuffer(2);
    const BufferPtr cosOut(engine::AudioBuffer::allocate(FRAMES, 2));
    const BufferPtr sinOut(engine::AudioBuffer::allocate(FRAMES, 2));
    for (auto _ : state) {
        oscillator.process(*in, *cosOut, *sinOut, FRAMES);
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(quadratureOscillator);

void quadraturePlainLoop(benchmark::State& state)
{
    const std::vector<float> in = noise(2 * FRAMES);
    std::vector<float> cosOut(2 * FRAMES);
    std::vector<float> sinOut(2 * FRAMES);
    // Both channels start at angle zero, cosine 1 and sine 0, and the reference function stores
    // the advanced angle back here for the next call.
    double cosState[2] = {1.0, 1.0};
    double sinState[2] = {0.0, 0.0};
    const double angle = 2.0 * std::numbers::pi * 1000.0 / 48000.0;
    for (auto _ : state) {
        bench::reference::quadrature(in.data(), cosOut.data(), sinOut.data(), FRAMES, 2, cosState, sinState,
                                     std::cos(angle), std::sin(angle));
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(quadraturePlainLoop);

void halfBandFilter(benchmark::State& state)
{
    engine::FrequencyShifterFilter filter;
    const BufferPtr buffer = noiseBuffer(2);
    for (auto _ : state) {
        filter.process(*buffer, FRAMES);
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(halfBandFilter);

// Filters in place, so a call's output is the next call's input. The work array holds four lanes
// per frame, 2048 floats for 512 frames.
void halfBandPlainLoop(benchmark::State& state)
{
    std::vector<float> stereo = noise(2 * FRAMES);
    std::vector<float> work(4 * FRAMES);
    float coefficients[24];
    // Interleaves the two chains by lane: lanes 0 and 2 (left and right) get chain A, lanes 1 and
    // 3 chain B. Six stages of four lanes fill the 24 coefficients, and with four history values
    // for each they make the 96 floats of filterState.
    for (std::size_t stage = 0; stage < 6; ++stage) {
        coefficients[stage * 4] = coefficients[stage * 4 + 2] = engine::FrequencyShifterFilter::CHAIN_A[stage];
        coefficients[stage * 4 + 1] = coefficients[stage * 4 + 3] = engine::FrequencyShifterFilter::CHAIN_B[stage];
    }
    float filterState[96] = {};
    float previous[4] = {};
    for (auto _ : state) {
        bench::reference::halfBand(stereo.data(), FRAMES, work.data(), coefficients, filterState, previous);
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(halfBandPlainLoop);

// The point lies 2^30 frames ahead, which is 2,097,152 calls of 512 frames.
void parameterRampRender(benchmark::State& state)
{
    engine::ParameterRamp ramp;
    // A ramp far longer than the run: every call renders mid-ramp.
    ramp.pushPoint(0, 1.0f, 1 << 30);
    engine::Context context;
    context.blockFrames = FRAMES;
    const BufferPtr out(engine::AudioBuffer::allocate(FRAMES, 1));
    for (auto _ : state) {
        ramp.render(context, *out);
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(parameterRampRender);

void parameterRampPlainLoop(benchmark::State& state)
{
    std::vector<float> out(FRAMES);
    float value = 0.0f;
    for (auto _ : state) {
        // The increment is 2^-30, about 9.3e-10, which a float holds exactly. The value is passed
        // by reference and carries over from call to call.
        bench::reference::ramp(out.data(), FRAMES, value, 1.0f / (1 << 30));
        benchmark::ClobberMemory();
    }
    countFrames(state, FRAMES);
}
BENCHMARK(parameterRampPlainLoop);

constexpr std::uint32_t BANDS = 8;
constexpr std::uint32_t TAPS = 255;
// Ascending band limits in Hz, one fewer than the bands: seven edges split the range into eight. A
// change of BANDS needs a matching change here.
constexpr float EDGES[BANDS - 1] = {150, 400, 900, 2000, 4500, 9000, 15000};

// One output ring for each band, plus the array of raw pointers that the filter functions take.
// The pointers refer to this object's own storage, so a copy would still point into the original,
// and the rings must not be resized.
struct Rings {
    std::vector<std::vector<float>> storage{BANDS, std::vector<float>(engine::FftSetup::RING_FRAMES)};
    std::vector<float*> pointers;
    Rings()
    {
        for (auto& ring : storage) {
            pointers.push_back(ring.data());
        }
    }
};

void filterBankForward(benchmark::State& state)
{
    engine::FftSetup bank(BANDS, 0, TAPS, 0, EDGES, 48000.0);
    const std::vector<float> input = noise(bank.getFftFrames());
    Rings rings;
    std::uint16_t position = 0;
    for (auto _ : state) {
        bank.forward(input.data(), rings.pointers.data(), position);
        // The next block is written right behind this one's valid frames. The cast wraps the
        // position modulo 65536.
        position = static_cast<std::uint16_t>(position + bank.getValidFrames());
        benchmark::ClobberMemory();
    }
    // Only the valid frames count, not the longer input of getFftFrames() samples, so the time per
    // frame compares with that of the direct convolution.
    countFrames(state, bank.getValidFrames());
}
BENCHMARK(filterBankForward);

// Of 1024 input frames, 1024 - 255 + 1 = 770 have a full history of 255 taps, and only those are
// produced and counted. Each costs 8 × 255 = 2040 multiply-adds. The output starts at the front of
// the rings in each call, so they must hold at least 770 frames.
void filterBankDirectConvolution(benchmark::State& state)
{
    const std::uint32_t frames = 1024;
    const std::vector<float> responses = engine::FftSetup::makeBandResponses(BANDS, TAPS, EDGES, 48000.0);
    const std::vector<float> input = noise(frames);
    Rings rings;
    for (auto _ : state) {
        bench::reference::directConvolution(input.data(), frames, responses.data(), TAPS, BANDS,
                                            rings.pointers.data());
        benchmark::ClobberMemory();
    }
    countFrames(state, frames - TAPS + 1);
}
BENCHMARK(filterBankDirectConvolution);

} // namespace
