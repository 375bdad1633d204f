// One FFT frame at N = 4096 (the window, the forward transform, the conjugate expansion and the frame's move),
// and one IFFT frame (the inverse transform, the window, the overlap-add and the block's output), each as the
// atom's processor runs it on a 2048-frame block at half overlap, beside a plain program doing the same with
// KISS FFT on the same samples, timed in turns in one benchmark (bench/PairedRatio.h): goal ratio at most 1.2.
#include "engine/atoms/FftAtomProcessors.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/WindowTable.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/tests/TestEngine.h"

#include "bench/BenchNoise.h"
#include "bench/PairedRatio.h"

#include <benchmark/benchmark.h>
#include <kiss_fftr.h>
#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

constexpr std::int32_t ORDER = 12;
constexpr std::int32_t N = 1 << ORDER;
constexpr std::uint32_t HOP = N / 2;
constexpr double RATE = 48000.0;
constexpr std::int32_t HANNING = 4;
// Bit 15 (0x8000) turns on flush-to-zero and bit 6 (0x0040) denormals-are-zero in the SSE control
// register; OR-ing the mask in leaves the rounding and exception bits as they were.
constexpr unsigned FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO = 0x8040;
constexpr int BATCH = 16;

using kst::common_atoms::FftAtomProcessor;
using kst::common_atoms::IfftAtomProcessor;
using kst::common_atoms::SpectralSettings;

engine::Context contextOf(std::uint32_t frames)
{
    engine::Context context;
    context.sampleRate = RATE;
    context.inverseSampleRate = 1.0 / RATE;
    context.blockFrames = frames;
    return context;
}

/// The plain program: KISS FFT plans and the loops around them, nothing of the engine's.
struct PlainSpectral {
    // Passing null for the memory arguments makes KISS FFT allocate both plans on the heap, so
    // this object owns them and frees them in its destructor. The second argument selects the
    // direction, 0 forward and 1 inverse. The window's 4096 values are copied out of the table,
    // and the vectors given only a size start at zero.
    PlainSpectral()
        : forward(kiss_fftr_alloc(N, 0, nullptr, nullptr)), inverse(kiss_fftr_alloc(N, 1, nullptr, nullptr)),
          window(engine::WindowTable::get().getWindow(true, HANNING, ORDER), engine::WindowTable::get().getWindow(true, HANNING, ORDER) + N),
          frame(N), scratch(N), bins(N), spectrum(2 * N), frames(2 * N), output(HOP)
    {
    }
    ~PlainSpectral()
    {
        kiss_fftr_free(forward);
        kiss_fftr_free(inverse);
    }

    // Transforms the frame gathered by earlier calls and only then slides the new block in, so a
    // block passed now first counts in the next call. With 2048 new samples per call, two calls
    // replace the whole 4096-sample frame.
    void analyse(const float* input)
    {
        // The windowed samples go to scratch because frame must keep the raw ones: its newer half
        // becomes the older half of the next frame, where a different part of the window applies.
        for (std::int32_t i = 0; i < N; ++i) {
            scratch[i] = frame[i] * window[i];
        }
        kiss_fftr(forward, scratch.data(), bins.data());
        // KISS FFT leaves its forward transform unscaled, so the factor 1 / 4096 is applied here
        // while the bins are copied out.
        const float scale = 1.0f / N;
        for (std::int32_t k = 0; k <= N / 2; ++k) {
            spectrum[2 * k] = bins[k].r * scale;
            spectrum[2 * k + 1] = bins[k].i * scale;
        }
        // A real input gives only bins 0 to 2048; the rest are conjugates of their mirror bins.
        // Bin 2049 takes bin 2047 with the imaginary part negated, and bin 4095 takes bin 1.
        for (std::int32_t k = N / 2 + 1; k < N; ++k) {
            spectrum[2 * k] = spectrum[2 * (N - k)];
            spectrum[2 * k + 1] = -spectrum[2 * (N - k) + 1];
        }
        std::memmove(frame.data(), frame.data() + HOP, HOP * sizeof(float));
        std::memcpy(frame.data() + HOP, input, HOP * sizeof(float));
        benchmark::ClobberMemory();
    }

    // Overlap-adds by keeping two whole frames and swapping their roles, so the previous frame's
    // tail needs no copying. With current at 0 the previous frame lies at offset 0 and the new one
    // at 4096.
    void synthesise(const float* from)
    {
        float* previous = frames.data() + current * N;
        float* next = frames.data() + (1 - current) * N;
        // The real inverse reads just the first N / 2 + 1 complex values, so the conjugate half of
        // the input is not used. The cast relies on the floats lying as real and imaginary pairs.
        kiss_fftri(inverse, reinterpret_cast<const kiss_fft_cpx*>(from), next);
        for (std::int32_t i = 0; i < N; ++i) {
            next[i] *= window[i];
        }
        // Only the first half of the new frame receives the old tail. Its second half stays
        // windowed but unsummed, since the next call adds it as previous[HOP + i].
        for (std::uint32_t i = 0; i < HOP; ++i) {
            next[i] += previous[HOP + i];
        }
        std::memcpy(output.data(), next, HOP * sizeof(float));
        current = 1 - current;
        benchmark::ClobberMemory();
    }

    kiss_fftr_cfg forward;
    kiss_fftr_cfg inverse;
    std::vector<float> window;
    std::vector<float> frame;
    std::vector<float> scratch;
    std::vector<kiss_fft_cpx> bins;
    std::vector<float> spectrum;
    std::vector<float> frames;
    std::vector<float> output;
    int current = 0;
};

void fftFrameBesideKissFft(benchmark::State& state)
{
    // The control register belongs to the thread, so setting it here covers both the processor and
    // the plain program timed below.
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const engine::tests::TestEngine engine(HOP, RATE);
    const std::vector<float> noise = bench::noise(HOP, 3, -1.0f, 1.0f);
    FftAtomProcessor fft({0, {0}, {engine::SpectrumEvent::PORT_CODE}});
    fft.configure(SpectralSettings{ORDER, HANNING, true, 0.5});
    engine::AudioOutport input(HOP, 1);
    std::copy(noise.begin(), noise.end(), input.getBuffer()->getSamples());
    input.getBuffer()->setStride(1);
    fft.connectInport(0, &input);
    fft.refreshProcessFunc();
    const engine::ProcessableAndProcessFunc process = fft.getProcessFunc();
    const engine::Context context = contextOf(HOP);
    // Two blocks of 2048 frames supply 4096 samples, one whole transform frame, before the timing
    // starts.
    process(&context);
    process(&context);
    PlainSpectral plain;
    bench::measurePaired(
        state, BATCH, [&] {
            process(&context);
            benchmark::ClobberMemory();
        },
        [&] { plain.analyse(noise.data()); });
}
BENCHMARK(fftFrameBesideKissFft);

void ifftFrameBesideKissFft(benchmark::State& state)
{
    _mm_setcsr(_mm_getcsr() | FLUSH_TO_ZERO_AND_DENORMALS_ARE_ZERO);
    const engine::tests::TestEngine engine(HOP, RATE);
    std::vector<float> spectrum = bench::noise(2 * N, 5, -1.0f, 1.0f);
    IfftAtomProcessor ifft({0, {engine::SpectrumEvent::PORT_CODE}, {0}});
    ifft.configure(SpectralSettings{ORDER, HANNING, true, 0.0});
    engine::EventOutport events(engine::createEventBuffer(engine::SpectrumEvent::PORT_CODE, 4));
    // The event is given the address of the spectrum's 4096 complex values (8192 floats), so the
    // vector must not be resized or destroyed while the benchmark runs. The plain side reads the
    // same floats.
    const engine::SpectrumEvent event = engine::SpectrumEvent::make(0, spectrum.data(), N);
    // The record is appended once, before timing, and the loop neither adds nor clears events, so
    // the timed calls work from this one connected buffer.
    std::memcpy(events.getBuffer()->appendRecord(), &event, sizeof event);
    ifft.connectInport(0, &events);
    ifft.refreshProcessFunc();
    const engine::ProcessableAndProcessFunc process = ifft.getProcessFunc();
    const engine::Context context = contextOf(HOP);
    PlainSpectral plain;
    bench::measurePaired(
        state, BATCH, [&] {
            process(&context);
            benchmark::ClobberMemory();
        },
        [&] { plain.synthesise(spectrum.data()); });
}
BENCHMARK(ifftFrameBesideKissFft);

} // namespace
