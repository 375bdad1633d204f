/*
 * Shifts pitch by moving a read head through the source at the pitch ratio while an ideal position
 * advances at the stretch speed. When the two drift too far apart, the head jumps across the ideal
 * position and a cosine crossfade hides the cut. Samples are read as complex values, the signal
 * plus its quadrature, which the reader filters into a second ring as each block arrives. The new
 * head can therefore be rotated to the phase of the one it replaces. Only channel 0 is read, and
 * both outputs get the same samples.
 */
#include "engine/sampling/ComplexTimeStretchWorker.h"

#include "engine/dsp/SincTable16.h"
#include "engine/node/ProcessSettings.h"
#include "engine/sampling/internal/StretchTime.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <immintrin.h>
#include <numbers>

namespace kst::core {

namespace {

/// The filter's window: a natural cubic spline in n² through its values at these distances from the centre, so
/// that it is smooth, even and falls monotonically between them.
constexpr std::int32_t KNOTS = 9;
constexpr double KNOT_DISTANCES[KNOTS] = {0, 1, 3, 51, 101, 151, 201, 255, 257};
constexpr double KNOT_VALUES[KNOTS] = {1.0, 0.999997, 0.999972, 0.991826, 0.967788,
                                       0.927418, 0.869909, 0.787145, 0.783643};

// Builds the taps of a Hilbert transformer: 2 / (πn) at odd distances n from the centre, 0 at even
// ones, times the window. The window depends on n² and so is even, which keeps the taps
// odd-symmetric; n = 1 gives about 0.637 and n = −1 its negative.
std::array<float, ComplexTimeStretchReader::TAPS> makeTaps() noexcept
{
    double x[KNOTS];
    for (std::int32_t k = 0; k < KNOTS; ++k) {
        x[k] = KNOT_DISTANCES[k] * KNOT_DISTANCES[k];
    }
    // Second derivatives of the natural spline (zero at both ends), by the tridiagonal sweep.
    double second[KNOTS] = {};
    double upper[KNOTS] = {};
    double right[KNOTS] = {};
    // Entry 0 of upper and right stays 0, which is the zero second derivative at the first knot;
    // the backward pass below likewise starts from the zero at the last knot.
    for (std::int32_t k = 1; k < KNOTS - 1; ++k) {
        const double h0 = x[k] - x[k - 1];
        const double h1 = x[k + 1] - x[k];
        const double diagonal = 2.0 * (h0 + h1) - h0 * upper[k - 1];
        upper[k] = h1 / diagonal;
        const double slopes = 6.0 * ((KNOT_VALUES[k + 1] - KNOT_VALUES[k]) / h1 -
                                     (KNOT_VALUES[k] - KNOT_VALUES[k - 1]) / h0);
        right[k] = (slopes - h0 * right[k - 1]) / diagonal;
    }
    for (std::int32_t k = KNOTS - 2; k >= 1; --k) {
        second[k] = right[k] - upper[k] * second[k + 1];
    }
    const auto window = [&](double n) {
        const double at = n * n;
        std::int32_t k = 0;
        // Finds the knot interval holding n²: for n = 2, 4 lies between 1 and 9, so k = 1, a =
        // 0.625 and b = 0.375. The search stops at the last interval.
        while (k < KNOTS - 2 && at > x[k + 1]) {
            ++k;
        }
        const double h = x[k + 1] - x[k];
        const double a = (x[k + 1] - at) / h;
        const double b = (at - x[k]) / h;
        return a * KNOT_VALUES[k] + b * KNOT_VALUES[k + 1] +
               ((a * a * a - a) * second[k] + (b * b * b - b) * second[k + 1]) * h * h / 6.0;
    };
    std::array<float, ComplexTimeStretchReader::TAPS> taps{};
    for (std::int32_t i = 0; i < ComplexTimeStretchReader::TAPS; ++i) {
        const std::int32_t n = i - ComplexTimeStretchReader::CENTRE;
        if (n % 2 != 0) {
            taps[static_cast<std::size_t>(i)] = static_cast<float>(2.0 / (std::numbers::pi * n) * window(n));
        }
    }
    return taps;
}

const std::array<float, ComplexTimeStretchReader::TAPS>& taps() noexcept
{
    static const std::array<float, ComplexTimeStretchReader::TAPS> table = makeTaps();
    return table;
}

} // namespace

ComplexTimeStretchReader::ComplexTimeStretchReader() noexcept
{
    // Makes the shared table at construction, so that the first block filtered need not compute
    // it.
    taps();
}

float ComplexTimeStretchReader::tap(std::int32_t i) noexcept
{
    return i >= 0 && i < TAPS ? taps()[static_cast<std::size_t>(i)] : 0.0f;
}

void ComplexTimeStretchReader::onBlockBuffered(std::int64_t firstFrame, std::int32_t frames)
{
    const std::array<float, TAPS>& table = taps();
    for (std::int32_t done = 0; done < frames;) {
        const std::int32_t run = std::min(frames - done, BLOCK);
        // The new input goes right behind the HISTORY older frames, so the filter can reach back
        // across block borders without touching the ring. HISTORY must cover TAPS − 1 frames.
        copyFrames(0, firstFrame + done, run, mHistory + HISTORY);
        // Four outputs at a time over the odd-distance taps (the even ones are 0): output n is the sum over k of
        // tap k times input n − k, which sits at mHistory[HISTORY + n − k].
        std::int32_t n = 0;
        for (; n + 4 <= run; n += 4) {
            __m128 sum0 = _mm_setzero_ps();
            __m128 sum1 = _mm_setzero_ps();
            const float* newest = mHistory + HISTORY + n;
            std::int32_t k = 0;
            // Each load takes the inputs of one tap for outputs n to n + 3. Two taps go per turn
            // into separate sums, and the loop after it takes the last even-indexed tap if one is
            // left over.
            for (; k + 2 < TAPS; k += 4) {
                sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_set1_ps(table[static_cast<std::size_t>(k)]),
                                                   _mm_loadu_ps(newest - k)));
                sum1 = _mm_add_ps(sum1, _mm_mul_ps(_mm_set1_ps(table[static_cast<std::size_t>(k + 2)]),
                                                   _mm_loadu_ps(newest - k - 2)));
            }
            for (; k < TAPS; k += 2) {
                sum0 = _mm_add_ps(sum0, _mm_mul_ps(_mm_set1_ps(table[static_cast<std::size_t>(k)]),
                                                   _mm_loadu_ps(newest - k)));
            }
            alignas(16) float out[4];
            _mm_store_ps(out, _mm_add_ps(sum0, sum1));
            for (std::int32_t lane = 0; lane < 4; ++lane) {
                mQuadratureRing[(firstFrame + done + n + lane) & 65535] = out[lane];
            }
        }
        // Handles a run that is no multiple of four; the 2048-frame blocks from fillUntil leave
        // nothing for it.
        for (; n < run; ++n) {
            float sum = 0.0f;
            for (std::int32_t k = 0; k < TAPS; k += 2) {
                sum += table[static_cast<std::size_t>(k)] * mHistory[HISTORY + n - k];
            }
            mQuadratureRing[(firstFrame + done + n) & 65535] = sum;
        }
        // Keeps the newest HISTORY inputs for the next run; the ranges may overlap, hence memmove.
        std::memmove(mHistory, mHistory + run, sizeof(float) * HISTORY);
        done += run;
    }
}

float ComplexTimeStretchReader::readQuadrature(TimeStretchReader& source, std::int64_t position)
{
    const std::int64_t i = position >> 32;
    // The last entry read is i + 265. This reaches 257 frames further than the plain read at the
    // same position, so the quadrature decides how far the source is pulled.
    if (!fillUntil(source, i + 266)) {
        return 0.0f;
    }
    const auto fraction = static_cast<std::uint32_t>(position);
    const float* row = engine::SincTable16::row(fraction);
    const auto fine = static_cast<float>((fraction >> 8) & 0xFFFF);
    // The filter delays by 257 frames: entries i + 250 .. i + 265 hold the transform at frames i − 7 .. i + 8.
    const std::int64_t first = i + 250;
    float sum = 0.0f;
    for (std::int32_t k = 0; k < 16; ++k) {
        sum += (row[k] + fine * row[16 + k]) * quadratureFrame(first + k);
    }
    return sum;
}

ComplexTimeStretchWorker::ComplexTimeStretchWorker(std::int32_t channels, std::int32_t sourceRate,
                                                   std::int32_t engineRate, std::int32_t grainSize) noexcept
    : TimeStretchWorker(channels, sourceRate, engineRate)
{
    if (grainSize >= 0 && grainSize <= 2) {
        // The drift allowed before a jump, in 32.32 frames: at 44100 Hz, grain sizes 0, 1 and 2
        // give 441, 588 and 882 frames. Other sizes keep the member's initial value.
        mSpliceThreshold = static_cast<std::int64_t>(sourceRate / (100 - 25 * grainSize)) << 32;
    }
}

// Positions count source frames from the playback start, so they must go back to 0 together with
// the reader's fill count.
void ComplexTimeStretchWorker::reset()
{
    mReadPosition = 0;
    mIdealPosition = 0;
    mReader.reset();
}

std::complex<float> ComplexTimeStretchWorker::analyticAt(TimeStretchReader& reader, std::int64_t position)
{
    const float real = mReader.readInterpolated(reader, position, 0);
    return {real, mReader.readQuadrature(reader, position)};
}

// Returns the unit factor that turns the landing signal to the phase of the leaving one.
// Conjugating the landing value subtracts its phase: 30° landing against 90° leaving gives 60°.
// Summing over the pairs lets louder frames weigh more, and near silence the factor is 1, which
// also avoids dividing by almost nothing.
std::complex<float> ComplexTimeStretchWorker::alignment(TimeStretchReader& reader, std::int64_t newFrame,
                                                        std::int64_t oldFrame)
{
    std::complex<float> sum{0.0f, 0.0f};
    for (std::int64_t n = 0; n < ALIGNMENT_PAIRS; ++n) {
        const std::int64_t landing = std::max<std::int64_t>(newFrame + n, 0);
        const std::int64_t leaving = std::max<std::int64_t>(oldFrame + n, 0);
        sum += std::conj(analyticAt(reader, landing << 32)) * analyticAt(reader, leaving << 32);
    }
    const float magnitude = std::hypot(sum.real(), sum.imag());
    return magnitude > 0.001f ? sum / magnitude : std::complex<float>{1.0f, 0.0f};
}

void ComplexTimeStretchWorker::process(TimeStretchReader& reader, TimeStretchOutput& output, std::int32_t frames,
                                       std::int64_t sourceStep, std::int64_t, float pitchRatio, float)
{
    frames = std::clamp(frames, 0, MAX_FRAMES);
    // Source frames per output frame in 32.32: a ratio of 2 moves the head two frames for each one
    // written.
    const std::int64_t step = internal::saturatingFixed(static_cast<double>(pitchRatio) * 4294967296.0);
    // A negative fade time would start a counter below 0 that never reaches 0 again, and the head would never
    // jump; a fade time shortened below the running fade ends it within the new length.
    const std::int32_t fadeTime =
        std::max(TimeStretchSettings::minimumFadeTime.load(std::memory_order_relaxed), std::int32_t{0});
    const bool aligned = TimeStretchSettings::amplifierEnabled.load(std::memory_order_relaxed);
    mFadeRemaining = std::min(mFadeRemaining, fadeTime);
    alignas(32) float out[MAX_FRAMES];
    for (std::int32_t n = 0; n < frames; ++n) {
        float y = (analyticAt(reader, mReadPosition) * mRotation).real();
        if (mFadeRemaining > 0) {
            // The leaving head's weight: 1 when the fade begins, one half midway, near 0 at its
            // last frame. The guard above also keeps a fade time of 0 from being divided by.
            const float w = 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(mFadeRemaining) /
                                                   static_cast<float>(fadeTime));
            const float leaving = (analyticAt(reader, mFadePosition) * mFadeRotation).real();
            mFadePosition += step;
            --mFadeRemaining;
            y = w * leaving + (1.0f - w) * y;
        }
        out[n] = y;
        mReadPosition += step;
        mIdealPosition += sourceStep;
        const std::int64_t drift = mReadPosition - mIdealPosition;
        // No jump starts during a fade, so at most two heads are ever mixed.
        if (mFadeRemaining == 0 && (drift < 0 ? -drift : drift) >= mSpliceThreshold) {
            ++mJumps;
            mFadeRemaining = fadeTime;
            // The old head's position and rotation must be saved before both are replaced below,
            // as it plays on through the fade.
            mFadePosition = mReadPosition;
            mFadeRotation = mRotation;
            const std::int64_t leaving = mReadPosition;
            // Lands as far on the other side of the ideal position as the head had strayed, on a
            // whole frame and not before 0. At ratio 2, source speed 1 and a threshold of 441, the
            // head at 882 with the ideal at 441 goes to 0; the drift then runs from −441 to 441
            // before the next jump.
            mReadPosition = std::max<std::int64_t>(mIdealPosition - drift, 0) & ~std::int64_t{0xFFFFFFFF};
            if (aligned) {
                // Compares the signals half a fade ahead, where at ratio 1 both heads weigh the
                // same. The old rotation is multiplied in because the leaving head is heard
                // through it, while alignment sees the unrotated source.
                mRotation = alignment(reader, (mReadPosition >> 32) + fadeTime / 2, (leaving >> 32) + fadeTime / 2) *
                            mRotation;
            }
        }
    }
    output.writeFrames(frames, out, out);
}

} // namespace kst::core
