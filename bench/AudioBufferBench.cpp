// Every audio-buffer operation against a plain scalar loop compiled at -O3, on the same per-sample stereo data
// and the same frame counts (64, 256 and 1,024). The "floats/ns" counter counts result floats; the goal is a
// kernel at least as fast as its scalar loop. A loaded machine moves either run by more than the difference
// between them, so a third run per case alternates the two in short batches and reports the kernel's speed over
// the scalar loop's, in CPU time, as "kernel/scalar". Denormals are flushed, as on the audio thread, so values that
// drift towards zero over the repetitions cost the same as any other.
// Where the linker places a loop moves its speed too. On the AMD EPYC (Zen 3) build machine a loop that straddles
// one 64-byte line more than its length needs runs at a speed of its own: a one-vector division loop, as the
// yardstick compiles, 10 to 16 % faster or 25 to 40 % slower than inside one line, flipping every tenth of a second
// or so within one process with nothing else on the core, so that a division-bound row came out near 0.87 in one
// run and above 1.2 in another; addBuffer's and minBuffer's loops ran at half their speed while they straddled a
// line. The yardstick's unit is therefore compiled with every loop starting a 64-byte line
// (ENGINE_LINE_ALIGNED_LOOPS in cmake/EngineModule.cmake): each row measures the kernel, as the engine runs it,
// against its loop at the loop's steady rate. The kernels keep the placement the engine's build gives them (placed
// alike, addTwiceTo's four-deep loop ran at 1.03 to 1.30 of its yardstick instead of 0.88 to 1.06, but the
// padding made other kernels of the unit entered once a frame slower). Of 93 rows × 42 runs (cores 10 and 11, load
// 1.4 to 6.8), 172 come out below 1.0, most just below: the yardstick's one-vector loop has a fast mode
// (multiplyAdd/1024 at 0.89 to 1.50) that a four-deep loop does not take at any of 8 places in its line (alone,
// 2,048 floats in place, core 14: 135 to 147 ns a call against 107 at best one deep). (Each function of the
// kernels' unit starting a line: 65 row runs below 1.0 in 12 runs against 46; each loop too: 38 against 40, but
// powerOfTo2/64 at 0.73 to 1.07; loads ahead of stores: 40 against 24 in 6.)
// The division rows (reciprocal, reciprocalTo) at 256 and 1,024 frames come out at 0.97 to 1.03: both loops issue
// one vdivps per vector and run at the divider's rate (about 1.24 ns a vector), so what is left between them is
// the kernel's fixed path (the table, the shape checks: about 35 instructions against 20). Starting the kernel's
// loop on a line moved them by no more than the spread between runs and cost the 64-frame rows 1 to 2 % (the
// padding runs at each entry); running it one deep cost those 4 to 7 %. Shortening a kernel's fixed path moves
// its loop and those after it, which weighs more than a few instructions: sparing the two-source kernels a saved
// register put addTo's and multiplyTo's loops across a third line, and addTo/64 fell below 1.0.
#include "engine/dsp/AudioBuffer.h"

#include "bench/AudioBufferBenchScalar.h"

#include <benchmark/benchmark.h>
#include <xmmintrin.h>

#include <ctime>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>

namespace {

using engine::AudioBuffer;

constexpr std::uint32_t STEREO = 2;
constexpr std::uint32_t MONO = 1;
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
constexpr std::uint32_t FRAME_COUNTS[] = {64, 256, 1024};

struct FreeBuffer {
    void operator()(AudioBuffer* buffer) const { std::free(buffer); }
};
using BufferPtr = std::unique_ptr<AudioBuffer, FreeBuffer>;

void fill(AudioBuffer& buffer, std::mt19937& random)
{
    std::uniform_real_distribution<float> distribution(0.5f, 1.5f);
    const auto channels = static_cast<std::size_t>(buffer.getChannelCount());
    for (std::size_t k = 0; k < static_cast<std::size_t>(buffer.getCapacity()) * channels; ++k) {
        buffer.getSamples()[k] = distribution(random);
    }
    buffer.setStride(buffer.getChannelCount());
}

// A stereo result and sources a and b.
struct Operands {
    BufferPtr result;
    BufferPtr a;
    BufferPtr b;
};

// One set of operands per shape, shared by a kernel and its scalar loop, so both work on the same addresses:
// where buffers lie relative to each other changes the speed of either by more than the difference between them.
Operands& operandsFor(std::uint32_t frames, std::uint32_t aChannels, std::uint32_t bChannels)
{
    static std::map<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>, Operands> shared;
    Operands& operands = shared[{frames, aChannels, bChannels}];
    if (!operands.result) {
        operands.result.reset(AudioBuffer::allocate(frames, STEREO));
        operands.a.reset(AudioBuffer::allocate(frames, aChannels));
        operands.b.reset(AudioBuffer::allocate(frames, bChannels));
    }
    return operands;
}

// Every run starts from the same values, for the kernel and its scalar loop alike.
Operands& preparedOperands(benchmark::State& state, std::uint32_t aChannels, std::uint32_t bChannels)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    Operands& operands = operandsFor(static_cast<std::uint32_t>(state.range(0)), aChannels, bChannels);
    std::mt19937 random(7);
    fill(*operands.result, random);
    fill(*operands.a, random);
    fill(*operands.b, random);
    return operands;
}

template <class Run>
void measure(benchmark::State& state, std::uint32_t aChannels, std::uint32_t bChannels, const Run& run)
{
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Operands& operands = preparedOperands(state, aChannels, bChannels);
    for (auto _ : state) {
        run(*operands.result, *operands.a, *operands.b, frames);
        benchmark::ClobberMemory();
    }
    state.counters["floats/ns"] =
        benchmark::Counter(frames * STEREO * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// The thread's CPU time: a batch that the loaded machine preempts is not charged for the wait.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Batches of calls, kernel and scalar loop in turns and each first every other time, timed batch by batch.
template <class Kernel, class Scalar>
void measureRatio(benchmark::State& state, std::uint32_t aChannels, std::uint32_t bChannels, const Kernel& kernel,
                  const Scalar& scalar)
{
    constexpr int BATCH = 256;
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    Operands& operands = preparedOperands(state, aChannels, bChannels);
    const auto timeBatch = [&](const auto& run) {
        const double start = threadSeconds();
        for (int call = 0; call < BATCH; ++call) {
            run(*operands.result, *operands.a, *operands.b, frames);
            benchmark::ClobberMemory();
        }
        return threadSeconds() - start;
    };
    double kernelSeconds = 0.0;
    double scalarSeconds = 0.0;
    bool kernelFirst = true;
    for (auto _ : state) {
        if (kernelFirst) {
            kernelSeconds += timeBatch(kernel);
            scalarSeconds += timeBatch(scalar);
        } else {
            scalarSeconds += timeBatch(scalar);
            kernelSeconds += timeBatch(kernel);
        }
        kernelFirst = !kernelFirst;
    }
    state.counters["kernel/scalar"] = scalarSeconds / kernelSeconds;
}

template <class Kernel, class Scalar>
void registerPair(const std::string& name, std::uint32_t aChannels, std::uint32_t bChannels, Kernel kernel,
                  Scalar scalar)
{
    benchmark::internal::Benchmark* const runs[] = {
        benchmark::RegisterBenchmark((name + "/kernel").c_str(),
                                     [=](benchmark::State& state) { measure(state, aChannels, bChannels, kernel); }),
        benchmark::RegisterBenchmark((name + "/scalar").c_str(),
                                     [=](benchmark::State& state) { measure(state, aChannels, bChannels, scalar); }),
        benchmark::RegisterBenchmark((name + "/ratio").c_str(), [=](benchmark::State& state) {
            measureRatio(state, aChannels, bChannels, kernel, scalar);
        }),
    };
    for (const std::uint32_t frames : FRAME_COUNTS) {
        // Allocated here, in registration order, so the layout does not depend on the order the runs take.
        operandsFor(frames, aChannels, bChannels);
        for (benchmark::internal::Benchmark* benchmark : runs) {
            benchmark->Arg(frames);
        }
    }
}

using Result = AudioBuffer&;
using Source = const AudioBuffer&;

void registerInPlace()
{
    registerPair("multiply", STEREO, STEREO,
                 [](Result r, Source, Source, std::uint32_t n) { r.multiply(1.0f, n); },
                 [](Result r, Source, Source, std::uint32_t n) {
                     bench::scalar::multiply(r.getSamples(), n * 2, 1.0f);
                 });
    registerPair("add", STEREO, STEREO, [](Result r, Source, Source, std::uint32_t n) { r.add(0.0f, n); },
                 [](Result r, Source, Source, std::uint32_t n) { bench::scalar::add(r.getSamples(), n * 2, 0.0f); });
    registerPair("max", STEREO, STEREO, [](Result r, Source, Source, std::uint32_t n) { r.max(0.25f, n); },
                 [](Result r, Source, Source, std::uint32_t n) { bench::scalar::max(r.getSamples(), n * 2, 0.25f); });
    registerPair("min", STEREO, STEREO, [](Result r, Source, Source, std::uint32_t n) { r.min(1.25f, n); },
                 [](Result r, Source, Source, std::uint32_t n) { bench::scalar::min(r.getSamples(), n * 2, 1.25f); });
    registerPair("clamp", STEREO, STEREO, [](Result r, Source, Source, std::uint32_t n) { r.clamp(0.25f, 1.25f, n); },
                 [](Result r, Source, Source, std::uint32_t n) {
                     bench::scalar::clamp(r.getSamples(), n * 2, 0.25f, 1.25f);
                 });
    registerPair("multiplyAdd", STEREO, STEREO,
                 [](Result r, Source, Source, std::uint32_t n) { r.multiplyAdd(1.0f, 0.0f, n); },
                 [](Result r, Source, Source, std::uint32_t n) {
                     bench::scalar::multiplyAdd(r.getSamples(), n * 2, 1.0f, 0.0f);
                 });
    registerPair("reciprocal", STEREO, STEREO, [](Result r, Source, Source, std::uint32_t n) { r.reciprocal(n); },
                 [](Result r, Source, Source, std::uint32_t n) { bench::scalar::reciprocal(r.getSamples(), n * 2); });
    registerPair("reciprocalSqrt", STEREO, STEREO,
                 [](Result r, Source, Source, std::uint32_t n) { r.reciprocalSqrt(n); },
                 [](Result r, Source, Source, std::uint32_t n) {
                     bench::scalar::reciprocalSqrt(r.getSamples(), n * 2);
                 });
    for (const std::uint32_t power : {2u, 3u, 4u}) {
        registerPair("powerOf" + std::to_string(power), STEREO, STEREO,
                     [power](Result r, Source, Source, std::uint32_t n) { r.powerOf(power, n); },
                     [power](Result r, Source, Source, std::uint32_t n) {
                         bench::scalar::powerOf(r.getSamples(), n * 2, power);
                     });
    }
    registerPair("amplitudeToDecibels", STEREO, STEREO,
                 [](Result r, Source, Source, std::uint32_t n) { r.amplitudeToDecibels(n); },
                 [](Result r, Source, Source, std::uint32_t n) {
                     bench::scalar::amplitudeToDecibels(r.getSamples(), n * 2);
                 });
}

void registerFromSource()
{
    registerPair("addToValue", STEREO, STEREO, [](Result r, Source a, Source, std::uint32_t n) { r.addTo(a, 0.5f, n); },
                 [](Result r, Source a, Source, std::uint32_t n) {
                     bench::scalar::addTo(r.getSamples(), a.getSamples(), n * 2, 0.5f);
                 });
    registerPair("multiplyToFactor", STEREO, STEREO,
                 [](Result r, Source a, Source, std::uint32_t n) { r.multiplyTo(a, 0.5f, n); },
                 [](Result r, Source a, Source, std::uint32_t n) {
                     bench::scalar::multiplyTo(r.getSamples(), a.getSamples(), n * 2, 0.5f);
                 });
    registerPair("subtractTo", STEREO, STEREO,
                 [](Result r, Source a, Source, std::uint32_t n) { r.subtractTo(a, 0.5f, n); },
                 [](Result r, Source a, Source, std::uint32_t n) {
                     bench::scalar::subtractTo(r.getSamples(), a.getSamples(), n * 2, 0.5f);
                 });
    registerPair("subtractFromTo", STEREO, STEREO,
                 [](Result r, Source a, Source, std::uint32_t n) { r.subtractFromTo(a, 0.5f, n); },
                 [](Result r, Source a, Source, std::uint32_t n) {
                     bench::scalar::subtractFromTo(r.getSamples(), a.getSamples(), n * 2, 0.5f);
                 });
    registerPair("reciprocalTo", STEREO, STEREO,
                 [](Result r, Source a, Source, std::uint32_t n) { r.reciprocalTo(a, n); },
                 [](Result r, Source a, Source, std::uint32_t n) {
                     bench::scalar::reciprocalTo(r.getSamples(), a.getSamples(), n * 2);
                 });
    registerPair("maxWithTenthTo", STEREO, STEREO,
                 [](Result r, Source a, Source, std::uint32_t n) { r.maxWithTenthTo(a, n); },
                 [](Result r, Source a, Source, std::uint32_t n) {
                     bench::scalar::maxWithTenthTo(r.getSamples(), a.getSamples(), n * 2);
                 });
    for (const std::uint32_t power : {2u, 3u, 4u}) {
        registerPair("powerOfTo" + std::to_string(power), STEREO, STEREO,
                     [power](Result r, Source a, Source, std::uint32_t n) { r.powerOfTo(a, power, n); },
                     [power](Result r, Source a, Source, std::uint32_t n) {
                         bench::scalar::powerOfTo(r.getSamples(), a.getSamples(), n * 2, power);
                     });
    }
}

void registerCombine()
{
    registerPair("addBuffer", STEREO, STEREO, [](Result r, Source a, Source, std::uint32_t n) { r.add(a, n); },
                 [](Result r, Source a, Source, std::uint32_t n) {
                     bench::scalar::add(r.getSamples(), a.getSamples(), n * 2);
                 });
    registerPair("multiplyBuffer", STEREO, STEREO,
                 [](Result r, Source a, Source, std::uint32_t n) { r.multiply(a, n); },
                 [](Result r, Source a, Source, std::uint32_t n) {
                     bench::scalar::multiply(r.getSamples(), a.getSamples(), n * 2);
                 });
    registerPair("minBuffer", STEREO, STEREO, [](Result r, Source a, Source, std::uint32_t n) { r.min(a, n); },
                 [](Result r, Source a, Source, std::uint32_t n) {
                     bench::scalar::min(r.getSamples(), a.getSamples(), n * 2);
                 });
}

void registerTwoSources()
{
    registerPair("addTo", STEREO, STEREO, [](Result r, Source a, Source b, std::uint32_t n) { r.addTo(a, b, n); },
                 [](Result r, Source a, Source b, std::uint32_t n) {
                     bench::scalar::addTo(r.getSamples(), a.getSamples(), b.getSamples(), n * 2);
                 });
    registerPair("multiplyTo", STEREO, STEREO,
                 [](Result r, Source a, Source b, std::uint32_t n) { r.multiplyTo(a, b, n); },
                 [](Result r, Source a, Source b, std::uint32_t n) {
                     bench::scalar::multiplyTo(r.getSamples(), a.getSamples(), b.getSamples(), n * 2);
                 });
    registerPair("addTwiceTo", STEREO, STEREO,
                 [](Result r, Source a, Source b, std::uint32_t n) { r.addTwiceTo(a, b, n); },
                 [](Result r, Source a, Source b, std::uint32_t n) {
                     bench::scalar::addTwiceTo(r.getSamples(), a.getSamples(), b.getSamples(), n * 2);
                 });
    registerPair("addToMonoStereo", MONO, STEREO,
                 [](Result r, Source a, Source b, std::uint32_t n) { r.addTo(a, b, n); },
                 [](Result r, Source a, Source b, std::uint32_t n) {
                     bench::scalar::addToWidened(r.getSamples(), a.getSamples(), b.getSamples(), n);
                 });
    registerPair("multiplyToMonoStereo", MONO, STEREO,
                 [](Result r, Source a, Source b, std::uint32_t n) { r.multiplyTo(a, b, n); },
                 [](Result r, Source a, Source b, std::uint32_t n) {
                     bench::scalar::multiplyToWidened(r.getSamples(), a.getSamples(), b.getSamples(), n);
                 });
    registerPair("addTwiceToMonoStereo", MONO, STEREO,
                 [](Result r, Source a, Source b, std::uint32_t n) { r.addTwiceTo(a, b, n); },
                 [](Result r, Source a, Source b, std::uint32_t n) {
                     bench::scalar::addTwiceToWidened(r.getSamples(), a.getSamples(), b.getSamples(), n);
                 });
    registerPair("addProduct", STEREO, MONO,
                 [](Result r, Source a, Source b, std::uint32_t n) { r.addProduct(a, b, n); },
                 [](Result r, Source a, Source b, std::uint32_t n) {
                     bench::scalar::addProduct(r.getSamples(), a.getSamples(), b.getSamples(), n);
                 });
}

const bool REGISTERED = (registerInPlace(), registerFromSource(), registerCombine(), registerTwoSources(), true);

} // namespace
