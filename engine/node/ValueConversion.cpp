/*
 * Converts sample values between nine numeric domains in two stages: toLinear brings the source
 * values into the linear domain, and fromLinear takes them on to the target domain, so no pair of
 * domains needs a formula of its own. convertValueBuffer checks its arguments, hands equal domains
 * to copyValues, and otherwise runs both stages with the target's memory as the work space. The
 * helpers therefore have to work when input and output are the same array.
 */
#include "engine/node/ValueConversion.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/SharedConstants.h"
#include "platform/ipp/IppMath.h"

#include <algorithm>
#include <cstring>

namespace kst::core {
namespace {

// The numbers are the ordinals callers pass in, so their order is fixed. A domain added at the end
// also needs LAST_NUMERIC_DOMAIN raised, or convertValueBuffer turns it away.
enum NumericDomain : std::uint32_t {
    LINEAR = 0,
    DECIBEL = 1,
    PITCH = 2,
    LOG10 = 3,
    RECIPROCAL = 4,
    CUBE_ROOT = 5,
    PITCH_RELATIVE = 6,
    LOG = 7,
    DAMP_COEFFICIENT_60 = 8,
};

// ln(10) / 20, ln(2) / 12, ln(8.1758 Hz), ln(10), 12 / ln(2), 12 × log2(8.1758 Hz) and ln(0.001).
constexpr float DECIBEL_TO_EXPONENT = 0.115129255f;
constexpr float SEMITONE_TO_EXPONENT = 0.057762265f;
constexpr float PITCH_ZERO_EXPONENT = 2.1011784f;
constexpr float LOG10_TO_EXPONENT = 2.3025851f;
constexpr float EXPONENT_TO_SEMITONES = 17.31234f;
constexpr float PITCH_ZERO_SEMITONES = 36.37632f;
constexpr float LN_SIXTY_DECIBELS = -6.9077554f;
// Lower bound for a level before its logarithm is taken, see the DECIBEL case of fromLinear.
constexpr auto LEVEL_FLOOR = static_cast<float>(engine::SharedConstants::LEVEL_FLOOR);

// Reads element i before writing element i, so from and to may be the same array. Ranges that
// overlap with an offset would read results already written.
template <class F>
void each(const float* from, float* to, int count, F f) noexcept
{
    for (int i = 0; i < count; ++i) {
        to[i] = f(from[i]);
    }
}

// x × scale + offset, the exponential domains' exponent in terms of their value or the reverse.
struct Affine {
    float scale;
    float offset;
};

// Puts the exponents into to and then exponentiates them there, leaving from as it was unless both
// are one array. For -6 dB: -6 × 0.115129 = -0.69078, whose exponential is 0.50119.
void expOfAffine(const float* from, float* to, int count, Affine affine) noexcept
{
    each(from, to, count, [affine](float x) { return x * affine.scale + affine.offset; });
    ippsExp_32f_A21(to, to, count);
}

// The reverse of expOfAffine: logarithm first, then scale and offset. A ratio of 2 with scale
// 17.31234 and offset 0 gives 0.693147 × 17.31234 = 12 semitones.
void affineOfLn(const float* from, float* to, int count, Affine affine) noexcept
{
    ippsLn_32f_A21(from, to, count);
    each(to, to, count, [affine](float x) { return x * affine.scale + affine.offset; });
}

// Has no case for LINEAR and then writes nothing, so the caller skips this stage for a linear
// source.
void toLinear(std::uint32_t domain, const float* from, float* to, int count, float sampleRate) noexcept
{
    switch (domain) {
    case DECIBEL:
        expOfAffine(from, to, count, {DECIBEL_TO_EXPONENT, 0.0f});
        break;
    case PITCH:
        // Pitch 69: 69 × 0.0577623 + 2.1011784 = 6.08677, and its exponential is 440 Hz.
        expOfAffine(from, to, count, {SEMITONE_TO_EXPONENT, PITCH_ZERO_EXPONENT});
        break;
    case LOG10:
        expOfAffine(from, to, count, {LOG10_TO_EXPONENT, 0.0f});
        break;
    case RECIPROCAL:
        each(from, to, count, [](float x) { return 1.0f / x; });
        break;
    case CUBE_ROOT:
        each(from, to, count, [](float x) { return x * x * x; });
        break;
    case PITCH_RELATIVE:
        expOfAffine(from, to, count, {SEMITONE_TO_EXPONENT, 0.0f});
        break;
    case LOG:
        ippsExp_32f_A21(from, to, count);
        break;
    case DAMP_COEFFICIENT_60:
        // Solves c = exp(ln(0.001) / (t × sampleRate)) for t, the time in which repeated
        // multiplication by c, once per sample, falls to a thousandth.
        ippsLn_32f_A21(from, to, count);
        each(to, to, count, [sampleRate](float x) { return LN_SIXTY_DECIBELS / (x * sampleRate); });
        break;
    default:
        break;
    }
}

void fromLinear(std::uint32_t domain, const float* from, float* to, int count, float sampleRate) noexcept
{
    switch (domain) {
    case DECIBEL:
        // Silence and negative values are raised to the floor, since log10 has no finite result
        // for them. A value of 0.5 passes and gives -0.30103 × 20 = -6.02 dB.
        each(from, to, count, [](float v) { return std::max(v, LEVEL_FLOOR); });
        ippsLog10_32f_A21(to, to, count);
        each(to, to, count, [](float x) { return x * 20.0f; });
        break;
    case PITCH:
        affineOfLn(from, to, count, {EXPONENT_TO_SEMITONES, -PITCH_ZERO_SEMITONES});
        break;
    case LOG10:
        ippsLog10_32f_A21(from, to, count);
        break;
    case RECIPROCAL:
        each(from, to, count, [](float v) { return 1.0f / v; });
        break;
    case CUBE_ROOT:
        ippsCubrt_32f(from, to, count);
        break;
    case PITCH_RELATIVE:
        affineOfLn(from, to, count, {EXPONENT_TO_SEMITONES, 0.0f});
        break;
    case LOG:
        ippsLn_32f_A21(from, to, count);
        break;
    case DAMP_COEFFICIENT_60:
        // For 0.5 s at 48000 Hz: -6.9077554 / 24000 = -0.00028782, and the exponential is about
        // 0.999712 per sample.
        each(from, to, count, [sampleRate](float v) { return LN_SIXTY_DECIBELS / (v * sampleRate); });
        ippsExp_32f_A21(to, to, count);
        break;
    default:
        // LINEAR ends here. Values that toLinear already left in to need no copy, and memcpy must
        // not be given overlapping ranges.
        if (from != to) {
            std::memcpy(to, from, static_cast<std::size_t>(count) * sizeof(float));
        }
        break;
    }
}

// Copies bytes, not floats, so it serves any sample size as long as both buffers agree on it,
// which the caller has checked.
void copyValues(engine::AudioBuffer& target, const engine::AudioBuffer& source, std::uint32_t frames) noexcept
{
    const auto channels = static_cast<std::size_t>(source.getChannelCount());
    const std::size_t sampleSize = source.getSampleSize();
    const std::size_t copied = source.isConstant() ? channels : channels * frames;
    std::memcpy(target.getSamples(), source.getSamples(), copied * sampleSize);
    target.setStride(source.getStride());
    if (!source.isConstant()) {
        return;
    }
    // The constant frame fills the 32 bytes that readers of a constant take.
    auto* bytes = reinterpret_cast<unsigned char*>(target.getSamples());
    const std::size_t frameBytes = channels * sampleSize;
    // Two float channels make a frame of 8 bytes, repeated at 8, 16 and 24. The condition stops a
    // copy that would run past byte 32.
    for (std::size_t at = frameBytes; at + frameBytes <= 32; at += frameBytes) {
        std::memcpy(bytes + at, bytes, frameBytes);
    }
}

} // namespace

void convertValueBuffer(std::uint32_t sourceDomain, std::uint32_t targetDomain, engine::AudioBuffer& target,
                        const engine::AudioBuffer& source, std::uint32_t frames, float sampleRate) noexcept
{
    if (sourceDomain > LAST_NUMERIC_DOMAIN || targetDomain > LAST_NUMERIC_DOMAIN
        || target.getChannelCount() != source.getChannelCount() || target.getSampleSize() != source.getSampleSize()
        || frames > static_cast<std::uint32_t>(std::min(target.getCapacity(), source.getCapacity()))) {
        return;
    }
    // Comes before the float check, so buffers of another sample size can still be copied, though
    // not converted.
    if (sourceDomain == targetDomain) {
        if (&target != &source) {
            copyValues(target, source, frames);
        }
        return;
    }
    if (source.getSampleSize() != sizeof(float)) {
        return;
    }
    // Two channels over 64 frames make 128 floats to convert; a constant with two channels makes
    // 2, raised to 8.
    const auto channels = static_cast<std::uint32_t>(source.getChannelCount());
    // A constant converts as its whole block of 8 floats; a short run as 8 too, which the buffer always holds.
    const auto count = static_cast<int>(std::max(source.isConstant() ? channels : channels * frames, 8u));
    const float* linear = source.getSamples();
    float* values = target.getSamples();
    // After the first stage the linear values lie in target, and the second stage overwrites them
    // in place. A linear source is read directly by fromLinear. Either way a separate source is
    // never written.
    if (sourceDomain != LINEAR) {
        toLinear(sourceDomain, linear, values, count, sampleRate);
        linear = values;
    }
    fromLinear(targetDomain, linear, values, count, sampleRate);
    target.setStride(source.getStride());
}

} // namespace kst::core
