// The band-splitting readers' costs: the envelope-following reader's analysis of 4,096 stereo frames into 24
// bands beside a plain program doing the same transforms through the IPP layer (per channel one forward, 24
// products and 24 inverse 8,192-point transforms) and the same two running means per band (goal: within 1.3×);
// and the four-band reader's split of 7,168 stereo frames beside calling the filter bank's forward on the same
// frames directly (goal: within 1.1×); and a grain voice's interpolated stereo render of 1,024 frames from the
// plain source rings beside a plain 16-tap loop over the same rings with the same gains (goal: within 1.2×); and
// one grain's alignment search over 30 ms at 44.1 kHz beside a plain loop computing the same decimated sums with
// the same early stop (goal: within 1.2×).
#include "bench/BenchNoise.h"
#include "bench/PairedRatio.h"

#include "engine/sampling/SubbandEnvelopeFollowingTimeStretchReader.h"
#include "engine/sampling/SubbandTimeStretchReader.h"
#include "engine/sampling/ZelsolaTimeStretchWorker.h"

#include "engine/dsp/SincTable16.h"

#include "engine/dsp/FftSetup.h"
#include "platform/ipp/IppFft.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr std::int32_t RATE = 48000;
constexpr std::int32_t RING = 65536;

/// Hands out a fixed stereo noise table in place, as the engine's reader hands out its stream's block.
class TableReader final : public kst::core::TimeStretchReader {
public:
    // One table holds both channels, the left in the first RING values and the right in the
    // second.
    TableReader() : mFrames(bench::noise(2 * RING, 193, -0.5f, 0.5f)) {}

    bool read(std::int32_t frames, const float*& left, const float*& right) override
    {
        // The modulus shrinks with the block, so a read never crosses the end of its channel: for
        // 4096 frames the start wraps at 61440, and the last value read is at most index 65534.
        // frames must be below RING, or the modulus is no longer positive.
        const auto first = static_cast<std::size_t>(mPosition % (RING - frames));
        left = mFrames.data() + first;
        right = mFrames.data() + RING + first;
        mPosition += frames;
        return true;
    }
    std::int64_t getNextSlicePosition(std::int64_t, std::int64_t, std::int32_t) override { return INT64_MAX; }
    void skip(std::int64_t frames) override { mPosition += frames; }

    const float* channel(std::int32_t index) const { return mFrames.data() + index * RING; }

private:
    std::vector<float> mFrames;
    std::int64_t mPosition = 0;
};

using Analysis = kst::core::SubbandEnvelopeFollowingTimeStretchReader<24, 2>;

/// The same work written plainly: the transforms straight through the IPP layer, the means over plain arrays.
class PlainAnalysis {
public:
    static constexpr std::int32_t BANDS = 24;
    static constexpr std::int32_t FFT = 8192;
    static constexpr std::int32_t HOP = 4096;
    // A power of two, because follow wraps its delay line indices with LINE - 1.
    static constexpr std::int32_t LINE = 16384;

    PlainAnalysis()
        : mBands(2 * BANDS * RING), mEnvelope(2 * RING * BANDS), mNormalised(2 * RING * BANDS),
          mLines(2 * BANDS * 2 * LINE), mSpectra(BANDS * FFT), mFrame(FFT), mInput(FFT), mProduct(FFT)
    {
        // Order 13 is 2^13 = 8192 points, so it must change together with FFT. The flag divides
        // the inverse by the length, so a forward and an inverse transform together keep the
        // signal's level and step needs no scaling of its own.
        ippsFFTInitAlloc_R_32f(&mSpec, 13, IPP_FFT_DIV_INV_BY_N, ippAlgHintNone);
        int bytes = 0;
        ippsFFTGetBufSize_R_32f(mSpec, &bytes);
        mWork = ippsMalloc_8u(bytes);
        const std::vector<float> kernels =
            engine::FftSetup::makeBandResponses(BANDS, Analysis::TAPS, Analysis::EDGES, RATE);
        for (std::int32_t band = 0; band < BANDS; ++band) {
            float* spectrum = mSpectra.data() + band * FFT;
            // The kernel fills the first TAPS values and the rest of the slot stays zero from the
            // vector's construction; this padding to 8192 points comes before the transform, which
            // then runs in place.
            std::copy_n(kernels.data() + band * Analysis::TAPS, Analysis::TAPS, spectrum);
            ippsFFTFwd_RToPerm_32f(spectrum, spectrum, mSpec, mWork);
            // The length of both running means in follow. It must be positive, and at most LINE,
            // since a delay line holds no older values.
            mLengths[band] = Analysis::envelopeFrames(band, RATE, 0, 1.0);
            // Scales a difference of neighbouring samples so that a sine at half the band's edge
            // frequency gets a derivative about as large as itself. With an edge of 1000 Hz the
            // scale is 48000 / 3141.5 = 15.28; a 500 Hz sine of amplitude 1 has differences of up
            // to 0.0654, and 0.0654 × 15.28 is about 1.
            mScales[band] = static_cast<float>(RATE / (Analysis::EDGES[band] * 3.1415));
        }
    }
    ~PlainAnalysis()
    {
        ippsFree(mWork);
        ippsFFTFree_R_32f(mSpec);
    }

    // Overlap-save filtering: each call transforms 8192 frames but moves on by only 4096, and one
    // forward transform per channel serves all its bands. The table is read in place, so the
    // source's own position stays as it was.
    void step(const TableReader& source)
    {
        for (std::int32_t channel = 0; channel < 2; ++channel) {
            std::memcpy(mFrame.data(), source.channel(channel) + (mPosition % (RING - FFT)), FFT * sizeof(float));
            ippsFFTFwd_RToPerm_32f(mFrame.data(), mInput.data(), mSpec, mWork);
            for (std::int32_t band = 0; band < BANDS; ++band) {
                // Multiplying the packed spectra is a circular convolution, so the first TAPS - 1
                // results are mixed with wrapped-around frames.
                ippsMulPerm_32f(mInput.data(), mSpectra.data() + band * FFT, mProduct.data(), FFT);
                ippsFFTInv_PermToR_32f(mProduct.data(), mProduct.data(), mSpec, mWork);
                float* ring = mBands.data() + (channel * BANDS + band) * RING;
                // Only the second half of the block is kept, which leaves out the wrapped results
                // as long as TAPS is at most 4097. mPosition is a multiple of 4096 and RING is 16
                // times that, so the copy never crosses the ring's end.
                std::memcpy(ring + (mPosition & (RING - 1)), mProduct.data() + HOP, HOP * sizeof(float));
                follow(channel, band, ring);
            }
        }
        // Moves on only after both channels, because they share the position and follow reads it
        // too.
        mPosition += HOP;
    }

private:
    // Turns a band's new HOP frames into an envelope by running two means of the same length one
    // after the other, then divides the band by it. The ring must already hold these frames. The
    // sums, the delay lines and the previous sample carry over from call to call, so blocks have
    // to come in order.
    void follow(std::int32_t channel, std::int32_t band, const float* ring)
    {
        float* first = mLines.data() + ((channel * BANDS + band) * 2) * LINE;
        float* second = first + LINE;
        const std::int32_t length = mLengths[band];
        const float scale = 1.0f / static_cast<float>(length);
        float* envelope = mEnvelope.data() + channel * RING * BANDS;
        float* normalised = mNormalised.data() + channel * RING * BANDS;
        for (std::int64_t n = mPosition; n < mPosition + HOP; ++n) {
            const float value = ring[n & (RING - 1)];
            const float derivative = (value - mPrevious[channel][band]) * mScales[band];
            mPrevious[channel][band] = value;
            const auto write = static_cast<std::uint32_t>(n & (LINE - 1));
            const auto leaving = static_cast<std::uint32_t>((n - length) & (LINE - 1));
            // Combined with the scaled derivative, a sine near half the band's edge gives a nearly
            // steady magnitude instead of one that falls to zero at each crossing.
            const float magnitude = std::sqrt(value * value + derivative * derivative);
            // The sum gains the new value and loses the one from length frames ago. The leaving
            // slot is read before the new value is written, so even a length of exactly LINE,
            // where both are the same slot, works.
            mSums[channel][band][0] += magnitude - first[leaving];
            first[write] = magnitude;
            const float mean = mSums[channel][band][0] * scale;
            mSums[channel][band][1] += mean - second[leaving];
            second[write] = mean;
            const float env = mSums[channel][band][1] * scale;
            // The bands of one frame lie side by side, 24 values per frame.
            envelope[(n & (RING - 1)) * BANDS + band] = env;
            // Two means of length L delay the envelope by L - 1 frames, so it belongs to a band
            // sample from about length frames ago: with L = 100 the envelope at n is centred on n
            // - 99 and is applied to n - 100. At the start late is negative; the mask then leads
            // to ring slots that are still zero.
            const std::int64_t late = n - length;
            // The 0.01 keeps silence from dividing by zero and limits the gain to 100.
            normalised[(late & (RING - 1)) * BANDS + band] = ring[late & (RING - 1)] / (env + 0.01f);
        }
    }

    std::vector<float> mBands;
    std::vector<float> mEnvelope;
    std::vector<float> mNormalised;
    std::vector<float> mLines;
    std::vector<float> mSpectra;
    std::vector<float> mFrame;
    std::vector<float> mInput;
    std::vector<float> mProduct;
    IppsFFTSpec_R_32f* mSpec = nullptr;
    Ipp8u* mWork = nullptr;
    std::int32_t mLengths[BANDS] = {};
    float mScales[BANDS] = {};
    float mPrevious[2][BANDS] = {};
    float mSums[2][BANDS][2] = {};
    std::int64_t mPosition = 0;
};

void envelopeAnalysis(benchmark::State& state)
{
    TableReader reader;
    auto analysis = std::make_unique<Analysis>(RATE, 0);
    auto plain = std::make_unique<PlainAnalysis>();
    // Both sides can share the reader, since step takes its frames through channel() and never
    // moves the reader's position.
    bench::measurePaired(
        state, 1, [&] { analysis->analyse(reader); }, [&] { plain->step(reader); }, [] {});
}
BENCHMARK(envelopeAnalysis)->Iterations(400);

void fourBandSplit(benchmark::State& state)
{
    TableReader reader;
    auto split = std::make_unique<kst::core::SubbandTimeStretchReader>(RATE);
    // Three edges separate four bands.
    const float edges[3] = {250, 920, 3150};
    engine::FftSetup bank(4, 2, 1025, 512, edges, RATE, 13);
    std::vector<std::vector<float>> storage(8, std::vector<float>(RING));
    // Four rings for each channel, each RING frames long, owned by storage, which must outlive
    // these pointers.
    float* left[4] = {storage[0].data(), storage[1].data(), storage[2].data(), storage[3].data()};
    float* right[4] = {storage[4].data(), storage[5].data(), storage[6].data(), storage[7].data()};
    std::uint16_t position = 0;
    bench::measurePaired(
        state, 1, [&] { split->splitNextBlock(reader); },
        [&] {
            // Both channels use the same position, which is why it moves on only after the second
            // call. The source offset stays below 4096: a step of 7168 takes it through 0, 3072,
            // 2048, 1024 and back to 0.
            bank.forward(reader.channel(0) + position % 4096, left, position);
            bank.forward(reader.channel(1) + position % 4096, right, position);
            // The 16-bit position wraps at 65536, exactly the length of the rings: 64512 + 7168
            // becomes 6144.
            position = static_cast<std::uint16_t>(position + 7168);
            benchmark::ClobberMemory();
        },
        [] {});
}
BENCHMARK(fourBandSplit)->Iterations(1000);

void grainVoiceRender(benchmark::State& state)
{
    constexpr std::int32_t FRAMES = 1024;
    // Positions have 32 fraction bits. Starting at frame 100 leaves room for the seven frames the
    // 16-tap loop reads before its position.
    constexpr std::int64_t START = std::int64_t{100} << 32;
    // A step of 1.1 frames, so nearly every output frame falls between two source frames and needs
    // interpolation.
    constexpr std::int64_t STEP = (std::int64_t{1} << 32) + (std::int64_t{1} << 32) / 10;
    TableReader reader;
    auto worker = std::make_unique<kst::core::ZELSOLA>(1, 2, RATE, RATE, 0, false, 1);
    worker->reset();
    worker->setCrossfadeLength(336);
    kst::core::ZELSOLA::Voice voice;
    voice.channels = 2;
    voice.step = STEP;
    std::vector<float> left(FRAMES);
    std::vector<float> right(FRAMES);
    // Puts the voice back at START with its fade counter at the crossfade length set above;
    // remaining is far larger than one call's 1024 frames.
    const auto restart = [&] {
        voice.active = true;
        voice.position = START;
        voice.remaining = 1 << 30;
        voice.fadeCounter = 336;
    };
    restart();
    // Fills the rings the reference reads.
    kst::core::renderGrain(voice, reader, *worker, left.data(), right.data(), FRAMES, false);
    restart();
    const kst::core::SubbandTimeStretchReader& rings = worker->getReader();
    bench::measurePaired(
        state, 2,
        [&] {
            kst::core::renderGrain(voice, reader, *worker, left.data(), right.data(), FRAMES, false);
            benchmark::DoNotOptimize(left.data());
        },
        [&] {
            // Begins at START on every call and reaches about frame 1225, so with eight frames
            // after the position it reads up to ring index 1233 and needs no wrapping.
            std::int64_t position = START;
            for (std::int32_t i = 0; i < FRAMES; ++i) {
                const auto fraction = static_cast<std::uint32_t>(position);
                const float* row = engine::SincTable16::row(fraction);
                // Bits 8 to 23 of the fraction weigh the row's second 16 values, which are added
                // to the first 16 as slopes. For the second output frame, at 101.1, the fraction
                // is 0x19999999 and fine is 0x9999 = 39321, while first is 101 - 7 = 94.
                const auto fine = static_cast<float>((fraction >> 8) & 0xFFFF);
                const std::int64_t first = (position >> 32) - 7;
                const float* l = rings.ring(0) + first;
                const float* r = rings.ring(1) + first;
                float sumLeft = 0.0f;
                float sumRight = 0.0f;
                for (std::int32_t k = 0; k < 16; ++k) {
                    const float tap = row[k] + fine * row[16 + k];
                    sumLeft += tap * l[k];
                    sumRight += tap * r[k];
                }
                left[static_cast<std::size_t>(i)] = sumLeft;
                right[static_cast<std::size_t>(i)] = sumRight;
                position += STEP;
            }
            benchmark::DoNotOptimize(left.data());
        },
        restart);
}
BENCHMARK(grainVoiceRender)->Iterations(5000);

void alignmentSearch(benchmark::State& state)
{
    constexpr std::int32_t SEARCH_RATE = 44100;
    // 30 ms at 44100 Hz are 1323 frames.
    constexpr std::int64_t WINDOW = 1323;
    constexpr std::int64_t START = 20000;
    constexpr std::int64_t OLDER = 21000;
    constexpr std::int32_t SHIFT = 2;
    constexpr std::int32_t SPAN = kst::core::ZELSOLA::SEARCH_SPAN;
    TableReader reader;
    auto worker = std::make_unique<kst::core::ZELSOLA>(1, 2, SEARCH_RATE, SEARCH_RATE, 0, false, 1);
    worker->reset();
    // Buffers the frames both sides read; noise never matches early, so every lag is scanned.
    benchmark::DoNotOptimize(worker->bestAlignmentLag(reader, 0, START, OLDER, WINDOW));
    const kst::core::SubbandTimeStretchReader& rings = worker->getReader();
    // Each buffer takes (WINDOW + SPAN) >> SHIFT values, so WINDOW + SPAN must stay below 4100.
    std::vector<float> newer(1024);
    std::vector<float> older(1024);
    // Mixes the rings to mono and averages each group of four frames into one value. The factor
    // 0.25 is 1 / (1 << SHIFT) and has to change with SHIFT.
    const auto decimate = [&rings](std::int64_t first, float* out) {
        const std::int32_t values = static_cast<std::int32_t>(WINDOW + SPAN) >> SHIFT;
        for (std::int32_t i = 0; i < values; ++i) {
            float sum = 0.0f;
            for (std::int32_t k = 0; k < (1 << SHIFT); ++k) {
                // The mask wraps at the ring's 65536 frames, which a window may cross.
                const std::int64_t j = (first + (i << SHIFT) + k) & 65535;
                sum += (rings.ring(0)[j] + rings.ring(1)[j]) * 0.5f;
            }
            out[i] = sum * 0.25f;
        }
    };
    bench::measurePaired(
        state, 4, [&] { benchmark::DoNotOptimize(worker->bestAlignmentLag(reader, 0, START, OLDER, WINDOW)); },
        [&] {
            decimate(START - WINDOW, newer.data());
            decimate(OLDER - WINDOW, older.data());
            constexpr std::int32_t L = SPAN >> SHIFT;
            float energy = 0.0f;
            for (std::int32_t i = 0; i < L; ++i) {
                energy += newer[static_cast<std::size_t>(i)] * newer[static_cast<std::size_t>(i)];
            }
            // The floor matters for silence: with no energy the threshold is still 0.000001, so a
            // distance of 0 at the first lag ends the search.
            const float threshold = std::max(0.0001f * energy, 0.000001f);
            float best = 0.0f;
            std::int32_t lag = 0;
            // Tries 1323 >> 2 = 330 lags. The highest index into older is L + 328, which lies
            // within the values decimate wrote.
            for (std::int32_t k = 0; k < static_cast<std::int32_t>(WINDOW >> SHIFT); ++k) {
                float distance = 0.0f;
                for (std::int32_t i = 0; i < L; ++i) {
                    const float d = newer[static_cast<std::size_t>(i)] - older[static_cast<std::size_t>(i + k)];
                    distance += d * d;
                }
                // The first lag sets best, and the strict comparison keeps the smaller lag on a
                // tie. This comes before the early stop so that the lag that ends the search is
                // recorded. lag counts decimated values: 10 stands for 40 frames.
                if (k == 0 || distance < best) {
                    best = distance;
                    lag = k;
                }
                if (distance < threshold) {
                    break;
                }
            }
            benchmark::DoNotOptimize(lag);
        },
        [] {});
}
BENCHMARK(alignmentSearch)->Iterations(3000);

} // namespace
