// The element-wise arithmetic of AudioBuffer. Every operation is one formula on 8-float vectors run through
// one of five forms (in place, from a source, combine, from two sources, product); the forms decide whether
// the result is constant and how each operand is read, and a single loop does the per-sample work.
#include "engine/dsp/AudioBuffer.h"

#include "base/core/Assert.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

using Vector = __m256;

constexpr std::size_t FLOATS = AudioBuffer::VECTOR_FLOATS;

const float DECIBEL_FLOOR = static_cast<float>(std::pow(10.0, -15.0));

bool isSupportedChannelCount(std::int32_t channels)
{
    return channels == 1 || channels == 2 || channels == 4 || channels == 8;
}

std::size_t vectorCount(std::uint32_t count, std::int32_t channels)
{
    return (std::size_t{count} * static_cast<std::size_t>(channels) + FLOATS - 1) / FLOATS;
}

Vector broadcast(float value)
{
    return _mm256_set1_ps(value);
}

// Operand readers: at(i) is what the operand contributes to vector i of the result.

// A constant operand: its stored 8 floats, loaded once.
struct ConstantReader {
    Vector value;
    Vector at(std::size_t) const { return value; }
};

// A per-sample operand with the result's channel count.
struct SampleReader {
    const float* samples;
    Vector at(std::size_t i) const { return _mm256_load_ps(samples + i * FLOATS); }
};

// A per-sample mono operand of a CHANNELS-channel result: the next 8 / CHANNELS samples, each repeated across
// the channels of its frame.
template <int CHANNELS>
struct WideningReader {
    static_assert(CHANNELS == 2 || CHANNELS == 4 || CHANNELS == 8);
    const float* samples;

    Vector at(std::size_t i) const
    {
        const float* frames = samples + i * (FLOATS / CHANNELS);
        if constexpr (CHANNELS == 2) {
            const Vector low = _mm256_castps128_ps256(_mm_load_ps(frames));
            return _mm256_permutevar8x32_ps(low, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
        } else if constexpr (CHANNELS == 4) {
            const Vector low = _mm256_castps128_ps256(_mm_castsi128_ps(_mm_loadu_si64(frames)));
            return _mm256_permutevar8x32_ps(low, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1));
        } else {
            return _mm256_broadcast_ss(frames);
        }
    }
};

// Calls f with the reader that fits the operand; mono operands are widened only for a result of WIDEN > 1
// channels.
template <int WIDEN, class F>
[[gnu::always_inline]] inline void withReader(const AudioBuffer& operand, F&& f)
{
    const float* samples = operand.getSamples();
    if (operand.isConstant()) {
        f(ConstantReader{_mm256_load_ps(samples)});
    } else if constexpr (WIDEN > 1) {
        if (operand.getChannelCount() == 1) {
            f(WideningReader<WIDEN>{samples});
        } else {
            f(SampleReader{samples});
        }
    } else {
        f(SampleReader{samples});
    }
}

template <int WIDEN, class F>
[[gnu::always_inline]] inline void withReaders(F&& f)
{
    f();
}

template <int WIDEN, class F, class... Rest>
[[gnu::always_inline]] inline void withReaders(F&& f, const AudioBuffer& first, const Rest&... rest)
{
    // Readers are captured by value so that they can live in registers.
    withReader<WIDEN>(first, [&f, &rest...](auto reader) {
        withReaders<WIDEN>([&f, reader](auto... readers) { f(reader, readers...); }, rest...);
    });
}

// The per-sample loop, four vectors deep. Each vector is stored before the next is read, which is what lets an
// operand be the result itself. The formula and the readers are taken by value: vector stores may alias
// anything in memory, so pointers and constants reached through references would be reloaded after every store.
// Inlined into each operation: a call would cost as much as the loop at short block sizes.
template <class Op, class... Readers>
[[gnu::always_inline]] inline void storeVectors(float* result, std::size_t vectors, Op op, Readers... readers)
{
    std::size_t i = 0;
    for (; i + 4 <= vectors; i += 4) {
        _mm256_store_ps(result + i * FLOATS, op(readers.at(i)...));
        _mm256_store_ps(result + (i + 1) * FLOATS, op(readers.at(i + 1)...));
        _mm256_store_ps(result + (i + 2) * FLOATS, op(readers.at(i + 2)...));
        _mm256_store_ps(result + (i + 3) * FLOATS, op(readers.at(i + 3)...));
    }
    for (; i < vectors; ++i) {
        _mm256_store_ps(result + i * FLOATS, op(readers.at(i)...));
    }
}

// Writes op over the operands into result: one constant vector when constant, else that many per-sample vectors
// followed by the given stride. Operands are buffers; the result may be one of them. The forms test the common
// case (every operand per-sample with the result's channel count) first and come here for the rest, out of line,
// so that the common case runs its loop after a handful of checks and without saving registers.
template <int WIDEN, class Op, class... Operands>
[[gnu::noinline]] void evaluate(AudioBuffer& result, bool constant, std::size_t vectors, std::int32_t stride, Op op,
                                const Operands&... operands)
{
    float* samples = result.getSamples();
    if (constant) {
        _mm256_store_ps(samples, op(_mm256_load_ps(operands.getSamples())...));
        result.setStride(0);
        return;
    }
    withReaders<WIDEN>([&](auto... readers) { storeVectors(samples, vectors, op, readers...); }, operands...);
    result.setStride(stride);
}

template <class Op, class... Operands>
[[gnu::always_inline]] inline void evaluatePerSample(AudioBuffer& result, std::size_t vectors, std::int32_t stride,
                                                     Op op, const Operands&... operands)
{
    storeVectors(result.getSamples(), vectors, op, SampleReader{operands.getSamples()}...);
    result.setStride(stride);
}

template <class Op>
[[gnu::always_inline]] inline void inPlace(AudioBuffer& buffer, std::uint32_t count, Op op)
{
    const std::int32_t channels = buffer.getChannelCount();
    if (!isSupportedChannelCount(channels)) {
        return;
    }
    if (!buffer.isConstant()) {
        evaluatePerSample(buffer, vectorCount(count, channels), channels, op, buffer);
        return;
    }
    evaluate<1>(buffer, true, 0, channels, op, buffer);
}

template <class Op>
[[gnu::always_inline]] inline void fromSource(AudioBuffer& result, const AudioBuffer& source, std::uint32_t count,
                                              Op op)
{
    const std::int32_t channels = source.getChannelCount();
    if (!isSupportedChannelCount(channels)) {
        return;
    }
    if (!source.isConstant()) {
        evaluatePerSample(result, vectorCount(count, channels), channels, op, source);
        return;
    }
    evaluate<1>(result, result.isConstant(), vectorCount(count, channels), channels, op, source);
}

template <class Op>
[[gnu::always_inline]] inline void combine(AudioBuffer& buffer, const AudioBuffer& other, std::uint32_t count, Op op)
{
    const std::int32_t channels = other.getChannelCount();
    if (!isSupportedChannelCount(channels)) {
        return;
    }
    if (!buffer.isConstant() && !other.isConstant()) {
        evaluatePerSample(buffer, vectorCount(count, channels), channels, op, buffer, other);
        return;
    }
    const bool constant = buffer.isConstant() && other.isConstant();
    evaluate<1>(buffer, constant, vectorCount(count, channels), channels, op, buffer, other);
}

template <class Op>
[[gnu::noinline]] void fromTwoSourcesOfAnyKind(AudioBuffer& result, const AudioBuffer& a, const AudioBuffer& b,
                                               std::uint32_t count, Op op)
{
    const std::int32_t aChannels = a.getChannelCount();
    const std::int32_t bChannels = b.getChannelCount();
    if (!isSupportedChannelCount(aChannels) || !isSupportedChannelCount(bChannels) ||
        (aChannels != bChannels && aChannels != 1 && bChannels != 1)) {
        return;
    }
    const std::int32_t channels = std::max(aChannels, bChannels);
    const bool constant = a.isConstant() && b.isConstant();
    const std::size_t vectors = vectorCount(count, channels);
    const std::int32_t stride = result.getChannelCount();
    // Only a mono operand of a wider result needs widening.
    switch (aChannels == bChannels ? 1 : channels) {
    case 1:
        evaluate<1>(result, constant, vectors, stride, op, a, b);
        break;
    case 2:
        evaluate<2>(result, constant, vectors, stride, op, a, b);
        break;
    case 4:
        evaluate<4>(result, constant, vectors, stride, op, a, b);
        break;
    default:
        evaluate<8>(result, constant, vectors, stride, op, a, b);
        break;
    }
}

// Per-sample a and b, one of them mono and widened for a result of CHANNELS channels.
template <int CHANNELS, class Op>
[[gnu::always_inline]] inline void fromTwoSourcesWidened(AudioBuffer& result, const AudioBuffer& a,
                                                         const AudioBuffer& b, std::uint32_t count, Op op)
{
    float* samples = result.getSamples();
    const std::size_t vectors = vectorCount(count, CHANNELS);
    if (a.getChannelCount() == 1) {
        storeVectors(samples, vectors, op, WideningReader<CHANNELS>{a.getSamples()}, SampleReader{b.getSamples()});
    } else {
        storeVectors(samples, vectors, op, SampleReader{a.getSamples()}, WideningReader<CHANNELS>{b.getSamples()});
    }
    result.setStride(result.getChannelCount());
}

template <class Op>
[[gnu::always_inline]] inline void fromTwoSources(AudioBuffer& result, const AudioBuffer& a, const AudioBuffer& b,
                                                  std::uint32_t count, Op op)
{
    const std::int32_t aChannels = a.getChannelCount();
    const std::int32_t bChannels = b.getChannelCount();
    if (!a.isConstant() && !b.isConstant()) {
        if (aChannels == bChannels && isSupportedChannelCount(aChannels)) {
            evaluatePerSample(result, vectorCount(count, aChannels), result.getChannelCount(), op, a, b);
            return;
        }
        if (aChannels == 1 || bChannels == 1) {
            switch (std::max(aChannels, bChannels)) {
            case 2:
                return fromTwoSourcesWidened<2>(result, a, b, count, op);
            case 4:
                return fromTwoSourcesWidened<4>(result, a, b, count, op);
            case 8:
                return fromTwoSourcesWidened<8>(result, a, b, count, op);
            }
        }
    }
    fromTwoSourcesOfAnyKind(result, a, b, count, op);
}

// The power, multiplied out innermost first: x², x × x², x × (x × x²).
template <std::uint32_t POWER>
struct PowerOf {
    Vector operator()(Vector x) const
    {
        Vector result = _mm256_mul_ps(x, x);
        for (std::uint32_t factor = 2; factor < POWER; ++factor) {
            result = _mm256_mul_ps(x, result);
        }
        return result;
    }
};

// Out of line and cold, so that the operations that can raise it save no registers for it on their way to the
// loop. One instance, and so one assertion site, per operation.
template <class F>
[[gnu::cold, gnu::noinline]] void powerNotImplemented()
{
    BASE_ASSERT(false, "Not implemented");
}

template <class F>
[[gnu::always_inline]] inline void withPower(std::uint32_t power, F&& f)
{
    switch (power) {
    case 2:
        f(PowerOf<2>{});
        break;
    case 3:
        f(PowerOf<3>{});
        break;
    case 4:
        f(PowerOf<4>{});
        break;
    default:
        powerNotImplemented<F>();
        break;
    }
}

constexpr float SQRT_2 = 1.41421356f;
constexpr float LOG10_E = 0.4342944819032518f;
// log10 2 = LOG10_2_HIGH + LOG10_2_LOW; the high part has 11 significant bits, so e × LOG10_2_HIGH is exact.
constexpr float LOG10_2_HIGH = 1233.0f / 4096.0f;
constexpr float LOG10_2_LOW = 4.605039066518657e-06f;

// Base-10 logarithm of positive normal values and +∞, to better than 21 bits: x = 2^e × m with m in [√½, √2),
// ln m from the series 2·atanh(s), s = (m − 1) / (m + 1), and log10 x = e × log10 2 + ln m × log10 e.
Vector log10Positive(Vector x)
{
    const __m256i bits = _mm256_castps_si256(x);
    const Vector unit = _mm256_castsi256_ps(
        _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x007fffff)), _mm256_set1_epi32(0x3f800000)));
    const Vector aboveRoot = _mm256_cmp_ps(unit, broadcast(SQRT_2), _CMP_GT_OQ);
    const Vector mantissa = _mm256_blendv_ps(unit, _mm256_mul_ps(unit, broadcast(0.5f)), aboveRoot);
    const __m256i exponent = _mm256_sub_epi32(_mm256_sub_epi32(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(127)),
                                              _mm256_castps_si256(aboveRoot));
    const Vector e = _mm256_cvtepi32_ps(exponent);

    const Vector f = _mm256_sub_ps(mantissa, broadcast(1.0f));
    const Vector s = _mm256_div_ps(f, _mm256_add_ps(f, broadcast(2.0f)));
    const Vector z = _mm256_mul_ps(s, s);
    Vector series = broadcast(2.0f / 9.0f);
    series = _mm256_add_ps(_mm256_mul_ps(series, z), broadcast(2.0f / 7.0f));
    series = _mm256_add_ps(_mm256_mul_ps(series, z), broadcast(2.0f / 5.0f));
    series = _mm256_add_ps(_mm256_mul_ps(series, z), broadcast(2.0f / 3.0f));
    const Vector lnMantissa = _mm256_add_ps(_mm256_mul_ps(_mm256_mul_ps(series, z), s), _mm256_add_ps(s, s));

    const Vector small = _mm256_add_ps(_mm256_mul_ps(e, broadcast(LOG10_2_LOW)),
                                       _mm256_mul_ps(lnMantissa, broadcast(LOG10_E)));
    const Vector result = _mm256_add_ps(small, _mm256_mul_ps(e, broadcast(LOG10_2_HIGH)));
    const Vector infinity = broadcast(INFINITY);
    return _mm256_blendv_ps(result, infinity, _mm256_cmp_ps(x, infinity, _CMP_EQ_OQ));
}

} // namespace

// The formulas capture their scalars, not broadcast vectors: a formula holding vectors would make each operation
// realign its stack to hand it to the out-of-line paths. The broadcasts are hoisted out of the loops.

void AudioBuffer::multiply(float factor, std::uint32_t count) noexcept
{
    inPlace(*this, count, [factor](Vector x) { return _mm256_mul_ps(x, broadcast(factor)); });
}

void AudioBuffer::add(float value, std::uint32_t count) noexcept
{
    inPlace(*this, count, [value](Vector x) { return _mm256_add_ps(x, broadcast(value)); });
}

void AudioBuffer::max(float value, std::uint32_t count) noexcept
{
    inPlace(*this, count, [value](Vector x) { return _mm256_max_ps(x, broadcast(value)); });
}

void AudioBuffer::min(float value, std::uint32_t count) noexcept
{
    inPlace(*this, count, [value](Vector x) { return _mm256_min_ps(x, broadcast(value)); });
}

void AudioBuffer::clamp(float low, float high, std::uint32_t count) noexcept
{
    inPlace(*this, count, [low, high](Vector x) {
        return _mm256_max_ps(broadcast(low), _mm256_min_ps(broadcast(high), x));
    });
}

void AudioBuffer::multiplyAdd(float scale, float offset, std::uint32_t count) noexcept
{
    inPlace(*this, count, [scale, offset](Vector x) {
        return _mm256_fmadd_ps(x, broadcast(scale), broadcast(offset));
    });
}

void AudioBuffer::reciprocal(std::uint32_t count) noexcept
{
    inPlace(*this, count, [](Vector x) { return _mm256_div_ps(broadcast(1.0f), x); });
}

void AudioBuffer::reciprocalSqrt(std::uint32_t count) noexcept
{
    inPlace(*this, count, [](Vector x) { return _mm256_div_ps(broadcast(1.0f), _mm256_sqrt_ps(x)); });
}

void AudioBuffer::powerOf(std::uint32_t power, std::uint32_t count)
{
    withPower(power, [&](auto op) { inPlace(*this, count, op); });
}

void AudioBuffer::amplitudeToDecibels(std::uint32_t count) noexcept
{
    // A NaN sample takes the floor: max returns its second operand when one is NaN.
    inPlace(*this, count, [](Vector x) {
        return _mm256_mul_ps(log10Positive(_mm256_max_ps(x, broadcast(DECIBEL_FLOOR))), broadcast(20.0f));
    });
}

void AudioBuffer::addTo(const AudioBuffer& source, float value, std::uint32_t count) noexcept
{
    fromSource(*this, source, count, [value](Vector x) { return _mm256_add_ps(x, broadcast(value)); });
}

void AudioBuffer::multiplyTo(const AudioBuffer& source, float factor, std::uint32_t count) noexcept
{
    fromSource(*this, source, count, [factor](Vector x) { return _mm256_mul_ps(x, broadcast(factor)); });
}

void AudioBuffer::subtractTo(const AudioBuffer& source, float value, std::uint32_t count) noexcept
{
    fromSource(*this, source, count, [value](Vector x) { return _mm256_sub_ps(x, broadcast(value)); });
}

void AudioBuffer::subtractFromTo(const AudioBuffer& source, float value, std::uint32_t count) noexcept
{
    fromSource(*this, source, count, [value](Vector x) { return _mm256_sub_ps(broadcast(value), x); });
}

void AudioBuffer::reciprocalTo(const AudioBuffer& source, std::uint32_t count) noexcept
{
    fromSource(*this, source, count, [](Vector x) { return _mm256_div_ps(broadcast(1.0f), x); });
}

void AudioBuffer::maxWithTenthTo(const AudioBuffer& source, std::uint32_t count) noexcept
{
    fromSource(*this, source, count, [](Vector x) { return _mm256_max_ps(x, broadcast(0.1f)); });
}

void AudioBuffer::powerOfTo(const AudioBuffer& source, std::uint32_t power, std::uint32_t count)
{
    withPower(power, [&](auto op) { fromSource(*this, source, count, op); });
}

void AudioBuffer::add(const AudioBuffer& other, std::uint32_t count) noexcept
{
    combine(*this, other, count, [](Vector x, Vector y) { return _mm256_add_ps(x, y); });
}

void AudioBuffer::multiply(const AudioBuffer& other, std::uint32_t count) noexcept
{
    combine(*this, other, count, [](Vector x, Vector y) { return _mm256_mul_ps(x, y); });
}

void AudioBuffer::min(const AudioBuffer& other, std::uint32_t count) noexcept
{
    combine(*this, other, count, [](Vector x, Vector y) { return _mm256_min_ps(x, y); });
}

void AudioBuffer::addTo(const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept
{
    fromTwoSources(*this, a, b, count, [](Vector x, Vector y) { return _mm256_add_ps(x, y); });
}

void AudioBuffer::multiplyTo(const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept
{
    fromTwoSources(*this, a, b, count, [](Vector x, Vector y) { return _mm256_mul_ps(x, y); });
}

void AudioBuffer::addTwiceTo(const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept
{
    fromTwoSources(*this, a, b, count, [](Vector x, Vector y) {
        const Vector sum = _mm256_add_ps(x, y);
        return _mm256_add_ps(sum, sum);
    });
}

void AudioBuffer::addProduct(const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept
{
    constexpr std::int32_t STEREO = 2;
    const auto op = [](Vector x, Vector y, Vector sum) { return _mm256_fmadd_ps(x, y, sum); };
    // The common case: all per-sample, a and this stereo and b mono, as the caller keeps them.
    if (!isConstant() && !a.isConstant() && !b.isConstant() && getChannelCount() != 1 && a.getChannelCount() != 1 &&
        b.getChannelCount() == 1) {
        storeVectors(getSamples(), vectorCount(count, STEREO), op, SampleReader{a.getSamples()},
                     WideningReader<STEREO>{b.getSamples()}, SampleReader{getSamples()});
        setStride(STEREO);
        return;
    }
    const bool constant = isConstant() && a.isConstant() && b.isConstant();
    evaluate<STEREO>(*this, constant, vectorCount(count, STEREO), STEREO, op, a, b, *this);
}

} // namespace engine
