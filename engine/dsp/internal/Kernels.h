// engine/dsp/internal/Kernels.h — the bodies of every vector kernel of the module, written once as templates
// over the lane operations of platform/ipp/simd (Avx2.h or Scalar.h, included first by the unit that builds a
// table). Every operation is one formula on 8-float vectors run through one of a few forms (in place, from a
// source, combine, from sources, product); the forms decide whether the result is constant and how each operand
// is read, and a single loop does the per-sample work. All of it has internal linkage, so the AVX2 unit's code
// never stands in for the scalar unit's.
#pragma once

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/VectorKernels.h"
#include "engine/dsp/internal/ChannelCounts.h"
#include "engine/dsp/internal/FilterKernels.h"
#include "engine/dsp/internal/KernelTable.h"

#include "platform/ipp/simd/CubeRoot.h"

#include <math.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

namespace engine::kernels {
namespace {

constexpr std::size_t FLOATS = AudioBuffer::VECTOR_FLOATS;

const float DECIBEL_FLOOR = static_cast<float>(std::pow(10.0, -15.0));

std::size_t vectorCount(std::uint32_t count, std::int32_t channels)
{
    return (std::size_t{count} * static_cast<std::size_t>(channels) + FLOATS - 1) / FLOATS;
}

// Named apart from the operations below, whose names would hide the lane operations found by argument lookup.
template <class V>
V plus(V a, V b)
{
    return add(a, b);
}
template <class V>
V lesser(V a, V b)
{
    return min(a, b);
}
template <class V>
V greater(V a, V b)
{
    return max(a, b);
}

// Operand readers: at(i) is what the operand contributes to vector i of the result.

// A constant operand: its stored 8 floats, loaded once.
template <class V>
struct ConstantReader {
    V value;
    V at(std::size_t) const { return value; }
};

// A per-sample operand with the result's channel count.
template <class V>
struct SampleReader {
    const float* samples;
    V at(std::size_t i) const { return V::load(samples + i * FLOATS); }
};

// A per-sample mono operand of a CHANNELS-channel result: the next 8 / CHANNELS samples, each repeated across
// the channels of its frame.
template <class V, int CHANNELS>
struct WideningReader {
    const float* samples;
    V at(std::size_t i) const { return V::template loadWidened<CHANNELS>(samples + i * (FLOATS / CHANNELS)); }
};

// Calls f with the reader that fits the operand; mono operands are widened only for a result of WIDEN > 1
// channels.
template <class V, int WIDEN, class F>
[[gnu::always_inline]] inline void withReader(const AudioBuffer& operand, F&& f)
{
    const float* samples = operand.getSamples();
    if (operand.isConstant()) {
        f(ConstantReader<V>{V::load(samples)});
    } else if constexpr (WIDEN > 1) {
        if (operand.getChannelCount() == 1) {
            f(WideningReader<V, WIDEN>{samples});
        } else {
            f(SampleReader<V>{samples});
        }
    } else {
        f(SampleReader<V>{samples});
    }
}

template <class V, int WIDEN, class F>
[[gnu::always_inline]] inline void withReaders(F&& f)
{
    f();
}

template <class V, int WIDEN, class F, class... Rest>
[[gnu::always_inline]] inline void withReaders(F&& f, const AudioBuffer& first, const Rest&... rest)
{
    // Readers are captured by value so that they can live in registers.
    withReader<V, WIDEN>(first, [&f, &rest...](auto reader) {
        withReaders<V, WIDEN>([&f, reader](auto... readers) { f(reader, readers...); }, rest...);
    });
}

// Readers of the signal kernels, one kind per channel count, so that each admitted combination of channel
// counts is one loop: a constant operand is read with a step of 0, which gives its stored 8 floats (a constant
// mono operand stores its value 8 times, so widening its first samples gives that value too).
template <class V>
struct StepReader {
    const float* samples;
    std::size_t step;
    V at(std::size_t i) const { return V::load(samples + i * step); }
};

template <class V, int CHANNELS>
struct WideningStepReader {
    const float* samples;
    std::size_t step;
    V at(std::size_t i) const { return V::template loadWidened<CHANNELS>(samples + i * step); }
};

template <class V, int CHANNELS, class F>
[[gnu::always_inline]] inline void withStepReaders(F&& f)
{
    f();
}

template <class V, int CHANNELS, class F, class... Rest>
[[gnu::always_inline]] inline void withStepReaders(F&& f, const AudioBuffer& first, const Rest&... rest)
{
    const std::size_t perSample = first.isConstant() ? 0 : 1;
    const auto next = [&f, &rest...](auto reader) {
        withStepReaders<V, CHANNELS>([&f, reader](auto... readers) { f(reader, readers...); }, rest...);
    };
    if constexpr (CHANNELS > 1) {
        if (first.getChannelCount() == 1) {
            return next(WideningStepReader<V, CHANNELS>{first.getSamples(), perSample * (FLOATS / CHANNELS)});
        }
    }
    next(StepReader<V>{first.getSamples(), perSample * FLOATS});
}

// The per-sample loop, four vectors deep where the lanes are vector registers; the scalar twin, whose lane
// operations are loops already, stays one deep (the same stores in the same order, at half the compile time).
// Each vector is stored before the next is read, which is what lets an operand be the result itself. The
// formula and the readers are taken by value: vector stores may alias anything in memory, so pointers and
// constants reached through references would be reloaded after every store. Inlined into each operation: a
// call would cost as much as the loop at short block sizes.
template <class Op, class... Readers>
[[gnu::always_inline]] inline void storeVectors(float* result, std::size_t vectors, Op op, Readers... readers)
{
    using V = decltype(op(readers.at(0)...));
    std::size_t i = 0;
    for (; V::UNROLLED && i + 4 <= vectors; i += 4) {
        store(result + i * FLOATS, op(readers.at(i)...));
        store(result + (i + 1) * FLOATS, op(readers.at(i + 1)...));
        store(result + (i + 2) * FLOATS, op(readers.at(i + 2)...));
        store(result + (i + 3) * FLOATS, op(readers.at(i + 3)...));
    }
    for (; i < vectors; ++i) {
        store(result + i * FLOATS, op(readers.at(i)...));
    }
}

// Writes op over the operands into result: one constant vector when constant, else that many per-sample vectors
// followed by the given stride. Operands are buffers; the result may be one of them. The forms test the common
// case (every operand per-sample with the result's channel count) first and come here for the rest, out of line,
// so that the common case runs its loop after a handful of checks and without saving registers.
template <class V, int WIDEN, class Op, class... Operands>
[[gnu::noinline]] void evaluate(AudioBuffer& result, bool constant, std::size_t vectors, std::int32_t stride, Op op,
                                const Operands&... operands)
{
    float* samples = result.getSamples();
    if (constant) {
        store(samples, op(V::load(operands.getSamples())...));
        result.setStride(0);
        return;
    }
    withReaders<V, WIDEN>([&](auto... readers) { storeVectors(samples, vectors, op, readers...); }, operands...);
    result.setStride(stride);
}

// evaluate for a result of channels channels (1, 2, 4 or 8) whose mono operands are widened.
template <class V, class Op, class... Operands>
void evaluateWidened(std::int32_t channels, AudioBuffer& result, bool constant, std::size_t vectors,
                     std::int32_t stride, Op op, const Operands&... operands)
{
    switch (channels) {
    case 1:
        return evaluate<V, 1>(result, constant, vectors, stride, op, operands...);
    case 2:
        return evaluate<V, 2>(result, constant, vectors, stride, op, operands...);
    case 4:
        return evaluate<V, 4>(result, constant, vectors, stride, op, operands...);
    default:
        return evaluate<V, 8>(result, constant, vectors, stride, op, operands...);
    }
}

template <class V, class Op, class... Operands>
[[gnu::always_inline]] inline void evaluatePerSample(AudioBuffer& result, std::size_t vectors, std::int32_t stride,
                                                     Op op, const Operands&... operands)
{
    storeVectors(result.getSamples(), vectors, op, SampleReader<V>{operands.getSamples()}...);
    result.setStride(stride);
}

template <class V, class Op>
[[gnu::always_inline]] inline void inPlace(AudioBuffer& buffer, std::uint32_t count, Op op)
{
    const std::int32_t channels = buffer.getChannelCount();
    if (!isSupportedChannelCount(channels)) {
        return;
    }
    if (!buffer.isConstant()) {
        evaluatePerSample<V>(buffer, vectorCount(count, channels), channels, op, buffer);
        return;
    }
    evaluate<V, 1>(buffer, true, 0, channels, op, buffer);
}

template <class V, class Op>
[[gnu::always_inline]] inline void fromSource(AudioBuffer& result, const AudioBuffer& source, std::uint32_t count,
                                              Op op)
{
    const std::int32_t channels = source.getChannelCount();
    if (!isSupportedChannelCount(channels)) {
        return;
    }
    if (!source.isConstant()) {
        evaluatePerSample<V>(result, vectorCount(count, channels), channels, op, source);
        return;
    }
    evaluate<V, 1>(result, result.isConstant(), vectorCount(count, channels), channels, op, source);
}

template <class V, class Op>
[[gnu::always_inline]] inline void combine(AudioBuffer& buffer, const AudioBuffer& other, std::uint32_t count, Op op)
{
    const std::int32_t channels = other.getChannelCount();
    if (!isSupportedChannelCount(channels)) {
        return;
    }
    if (!buffer.isConstant() && !other.isConstant()) {
        evaluatePerSample<V>(buffer, vectorCount(count, channels), channels, op, buffer, other);
        return;
    }
    const bool constant = buffer.isConstant() && other.isConstant();
    evaluate<V, 1>(buffer, constant, vectorCount(count, channels), channels, op, buffer, other);
}

template <class V, class Op>
[[gnu::noinline]] void fromTwoSourcesOfAnyKind(AudioBuffer& result, const AudioBuffer& a, const AudioBuffer& b,
                                               std::uint32_t count, Op op)
{
    const std::int32_t channels = commonChannelCount(a, b);
    if (channels == 0) {
        return;
    }
    const bool constant = a.isConstant() && b.isConstant();
    // Only a mono operand of a wider result needs widening.
    const std::int32_t widen = a.getChannelCount() == b.getChannelCount() ? 1 : channels;
    evaluateWidened<V>(widen, result, constant, vectorCount(count, channels), result.getChannelCount(), op, a, b);
}

// Per-sample a and b, one of them mono and widened for a result of CHANNELS channels.
template <class V, int CHANNELS, class Op>
[[gnu::always_inline]] inline void fromTwoSourcesWidened(AudioBuffer& result, const AudioBuffer& a,
                                                         const AudioBuffer& b, std::uint32_t count, Op op)
{
    float* samples = result.getSamples();
    const std::size_t vectors = vectorCount(count, CHANNELS);
    if (a.getChannelCount() == 1) {
        storeVectors(samples, vectors, op, WideningReader<V, CHANNELS>{a.getSamples()},
                     SampleReader<V>{b.getSamples()});
    } else {
        storeVectors(samples, vectors, op, SampleReader<V>{a.getSamples()},
                     WideningReader<V, CHANNELS>{b.getSamples()});
    }
    result.setStride(result.getChannelCount());
}

template <class V, class Op>
[[gnu::always_inline]] inline void fromTwoSources(AudioBuffer& result, const AudioBuffer& a, const AudioBuffer& b,
                                                  std::uint32_t count, Op op)
{
    const std::int32_t aChannels = a.getChannelCount();
    const std::int32_t bChannels = b.getChannelCount();
    if (!a.isConstant() && !b.isConstant()) {
        if (aChannels == bChannels && isSupportedChannelCount(aChannels)) {
            evaluatePerSample<V>(result, vectorCount(count, aChannels), result.getChannelCount(), op, a, b);
            return;
        }
        if (aChannels == 1 || bChannels == 1) {
            switch (larger(aChannels, bChannels)) {
            case 2:
                return fromTwoSourcesWidened<V, 2>(result, a, b, count, op);
            case 4:
                return fromTwoSourcesWidened<V, 4>(result, a, b, count, op);
            case 8:
                return fromTwoSourcesWidened<V, 8>(result, a, b, count, op);
            }
        }
    }
    fromTwoSourcesOfAnyKind<V>(result, a, b, count, op);
}

// The power, multiplied out innermost first: x², x × x², x × (x × x²).
template <std::uint32_t POWER>
struct PowerOf {
    template <class V>
    V operator()(V x) const
    {
        V result = mul(x, x);
        for (std::uint32_t factor = 2; factor < POWER; ++factor) {
            result = mul(x, result);
        }
        return result;
    }
};

// The power is 2, 3 or 4: the member functions check it, outside the vector units.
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
    default:
        f(PowerOf<4>{});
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
template <class V>
V log10Positive(V x)
{
    using Ints = typename V::Ints;
    const auto all = [](float value) { return V::broadcast(value); };
    const Ints bits = bitsOf(x);
    const V unit = floatsOf(bitOr(bitAnd(bits, Ints::broadcast(0x007fffff)), Ints::broadcast(0x3f800000)));
    const V aboveRoot = greaterThan(unit, all(SQRT_2));
    const V mantissa = select(aboveRoot, mul(unit, all(0.5f)), unit);
    // The mask is −1 where the mantissa was halved.
    const Ints exponent = sub(sub(shiftRight<23>(bits), Ints::broadcast(127)), bitsOf(aboveRoot));
    const V e = convert(exponent);

    const V f = sub(mantissa, all(1.0f));
    const V s = div(f, add(f, all(2.0f)));
    const V z = mul(s, s);
    V series = all(2.0f / 9.0f);
    series = add(mul(series, z), all(2.0f / 7.0f));
    series = add(mul(series, z), all(2.0f / 5.0f));
    series = add(mul(series, z), all(2.0f / 3.0f));
    const V lnMantissa = add(mul(mul(series, z), s), add(s, s));

    const V small = add(mul(e, all(LOG10_2_LOW)), mul(lnMantissa, all(LOG10_E)));
    const V result = add(small, mul(e, all(LOG10_2_HIGH)));
    const V infinity = all(INFINITY);
    return select(equal(x, infinity), infinity, result);
}

// Calls f.operator()<N>() for a channel count N of 1, 2, 4 or 8.
template <class F>
void withChannelCount(std::int32_t channels, F&& f)
{
    switch (channels) {
    case 1:
        return f.template operator()<1>();
    case 2:
        return f.template operator()<2>();
    case 4:
        return f.template operator()<4>();
    default:
        return f.template operator()<8>();
    }
}

// The operations. The formulas capture their scalars, not broadcast vectors: a formula holding vectors would
// make each operation realign its stack to hand it to the out-of-line paths. The broadcasts are hoisted out of
// the loops.

template <class V>
struct Operations {
    static void multiply(AudioBuffer& buffer, float factor, std::uint32_t count) noexcept
    {
        inPlace<V>(buffer, count, [factor](V x) { return mul(x, V::broadcast(factor)); });
    }
    static void add(AudioBuffer& buffer, float value, std::uint32_t count) noexcept
    {
        inPlace<V>(buffer, count, [value](V x) { return plus(x, V::broadcast(value)); });
    }
    static void max(AudioBuffer& buffer, float value, std::uint32_t count) noexcept
    {
        inPlace<V>(buffer, count, [value](V x) { return greater(x, V::broadcast(value)); });
    }
    static void min(AudioBuffer& buffer, float value, std::uint32_t count) noexcept
    {
        inPlace<V>(buffer, count, [value](V x) { return lesser(x, V::broadcast(value)); });
    }
    static void clamp(AudioBuffer& buffer, float low, float high, std::uint32_t count) noexcept
    {
        inPlace<V>(buffer, count, [low, high](V x) {
            return greater(V::broadcast(low), lesser(V::broadcast(high), x));
        });
    }
    static void multiplyAdd(AudioBuffer& buffer, float scale, float offset, std::uint32_t count) noexcept
    {
        inPlace<V>(buffer, count, [scale, offset](V x) { return fmadd(x, V::broadcast(scale), V::broadcast(offset)); });
    }
    static void reciprocal(AudioBuffer& buffer, std::uint32_t count) noexcept
    {
        inPlace<V>(buffer, count, [](V x) { return div(V::broadcast(1.0f), x); });
    }
    static void reciprocalSqrt(AudioBuffer& buffer, std::uint32_t count) noexcept
    {
        inPlace<V>(buffer, count, [](V x) { return div(V::broadcast(1.0f), sqrt(x)); });
    }
    static void powerOf(AudioBuffer& buffer, std::uint32_t power, std::uint32_t count) noexcept
    {
        withPower(power, [&](auto op) { inPlace<V>(buffer, count, [op](V x) { return op(x); }); });
    }
    static void amplitudeToDecibels(AudioBuffer& buffer, std::uint32_t count) noexcept
    {
        // A NaN sample takes the floor: max returns its second operand when one is NaN.
        inPlace<V>(buffer, count, [](V x) {
            return mul(log10Positive(greater(x, V::broadcast(DECIBEL_FLOOR))), V::broadcast(20.0f));
        });
    }

    static void addValueTo(AudioBuffer& result, const AudioBuffer& source, float value, std::uint32_t count) noexcept
    {
        fromSource<V>(result, source, count, [value](V x) { return plus(x, V::broadcast(value)); });
    }
    static void multiplyValueTo(AudioBuffer& result, const AudioBuffer& source, float factor,
                                std::uint32_t count) noexcept
    {
        fromSource<V>(result, source, count, [factor](V x) { return mul(x, V::broadcast(factor)); });
    }
    static void subtractTo(AudioBuffer& result, const AudioBuffer& source, float value, std::uint32_t count) noexcept
    {
        fromSource<V>(result, source, count, [value](V x) { return sub(x, V::broadcast(value)); });
    }
    static void subtractFromTo(AudioBuffer& result, const AudioBuffer& source, float value,
                               std::uint32_t count) noexcept
    {
        fromSource<V>(result, source, count, [value](V x) { return sub(V::broadcast(value), x); });
    }
    static void reciprocalTo(AudioBuffer& result, const AudioBuffer& source, std::uint32_t count) noexcept
    {
        fromSource<V>(result, source, count, [](V x) { return div(V::broadcast(1.0f), x); });
    }
    static void maxWithTenthTo(AudioBuffer& result, const AudioBuffer& source, std::uint32_t count) noexcept
    {
        fromSource<V>(result, source, count, [](V x) { return greater(x, V::broadcast(0.1f)); });
    }
    static void powerOfTo(AudioBuffer& result, const AudioBuffer& source, std::uint32_t power,
                          std::uint32_t count) noexcept
    {
        withPower(power, [&](auto op) { fromSource<V>(result, source, count, [op](V x) { return op(x); }); });
    }

    static void addBuffer(AudioBuffer& buffer, const AudioBuffer& other, std::uint32_t count) noexcept
    {
        combine<V>(buffer, other, count, [](V x, V y) { return plus(x, y); });
    }
    static void multiplyBuffer(AudioBuffer& buffer, const AudioBuffer& other, std::uint32_t count) noexcept
    {
        combine<V>(buffer, other, count, [](V x, V y) { return mul(x, y); });
    }
    static void minBuffer(AudioBuffer& buffer, const AudioBuffer& other, std::uint32_t count) noexcept
    {
        combine<V>(buffer, other, count, [](V x, V y) { return lesser(x, y); });
    }

    static void addTo(AudioBuffer& result, const AudioBuffer& a, const AudioBuffer& b, std::uint32_t count) noexcept
    {
        fromTwoSources<V>(result, a, b, count, [](V x, V y) { return plus(x, y); });
    }
    static void multiplyTo(AudioBuffer& result, const AudioBuffer& a, const AudioBuffer& b,
                           std::uint32_t count) noexcept
    {
        fromTwoSources<V>(result, a, b, count, [](V x, V y) { return mul(x, y); });
    }
    static void addTwiceTo(AudioBuffer& result, const AudioBuffer& a, const AudioBuffer& b,
                           std::uint32_t count) noexcept
    {
        fromTwoSources<V>(result, a, b, count, [](V x, V y) {
            const V sum = plus(x, y);
            return plus(sum, sum);
        });
    }

    static void addProduct(AudioBuffer& buffer, const AudioBuffer& a, const AudioBuffer& b,
                           std::uint32_t count) noexcept
    {
        constexpr std::int32_t STEREO = 2;
        const auto op = [](V x, V y, V sum) { return fmadd(x, y, sum); };
        // The common case: all per-sample, a and this stereo and b mono, as the caller keeps them.
        if (!buffer.isConstant() && !a.isConstant() && !b.isConstant() && buffer.getChannelCount() != 1 &&
            a.getChannelCount() != 1 && b.getChannelCount() == 1) {
            storeVectors(buffer.getSamples(), vectorCount(count, STEREO), op, SampleReader<V>{a.getSamples()},
                         WideningReader<V, STEREO>{b.getSamples()}, SampleReader<V>{buffer.getSamples()});
            buffer.setStride(STEREO);
            return;
        }
        const bool constant = buffer.isConstant() && a.isConstant() && b.isConstant();
        evaluate<V, STEREO>(buffer, constant, vectorCount(count, STEREO), STEREO, op, a, b, buffer);
    }

    // target = cbrt(input) × scale × amount + base: the product rounded, then one fused multiply-add.
    static void cubeRootMultiplyAddTo(AudioBuffer& target, const AudioBuffer& input, const AudioBuffer& base,
                                      const AudioBuffer& scale, float amount, std::uint32_t count) noexcept
    {
        const std::int32_t channels = commonChannelCount(input, base, scale);
        if (channels == 0) {
            return;
        }
        const auto finish = [amount](V root, V s, V b) { return fmadd(mul(root, s), V::broadcast(amount), b); };
        if (input.isConstant() && base.isConstant() && scale.isConstant()) {
            // A mono constant takes the math library's root, as a value of its own rather than a vector lane.
            const float* in = input.getSamples();
            const V root = input.getChannelCount() == 1 ? V::broadcast(cbrtf(in[0])) : ipp::simd::cubeRoot(V::load(in));
            store(target.getSamples(), finish(root, V::load(scale.getSamples()), V::load(base.getSamples())));
            target.setStride(0);
            return;
        }
        const auto op = [finish](V x, V s, V b) { return finish(ipp::simd::cubeRoot(x), s, b); };
        withChannelCount(channels, [&]<int CHANNELS>() {
            stepped<CHANNELS>(target, vectorCount(count, CHANNELS), op, input, scale, base);
        });
    }

    // target = (1 + x − x²) × ((1 − x) × other + x × target) for x = position, rounded so that x = 0 gives other
    // and x = 1 the target exactly: q = (x² − x) − 1, then v × other − target × (x × q), v = (x − 1) × q.
    static void crossfadeFrom(AudioBuffer& target, const AudioBuffer& other, const AudioBuffer& position,
                              std::uint32_t count) noexcept
    {
        const std::int32_t channels = commonChannelCount(other, position);
        if (channels == 0) {
            return;
        }
        const auto op = [](V o, V x, V t) {
            const V one = V::broadcast(1.0f);
            const V q = sub(fmsub(x, x, x), one);
            const V w = mul(t, mul(x, q));
            return fmsub(mul(sub(x, one), q), o, w);
        };
        float* samples = target.getSamples();
        if (other.isConstant() && position.isConstant() && target.isConstant()) {
            store(samples, op(V::load(other.getSamples()), V::load(position.getSamples()), V::load(samples)));
            return;
        }
        withChannelCount(channels, [&]<int CHANNELS>() {
            steppedInPlace<CHANNELS>(target, vectorCount(count, CHANNELS), op, other, position);
        });
    }

    // The per-sample loops of the signal kernels, over operands read by their channel count.
    template <int CHANNELS, class Op, class... Operands>
    [[gnu::noinline]] static void stepped(AudioBuffer& result, std::size_t vectors, Op op,
                                          const Operands&... operands)
    {
        float* samples = result.getSamples();
        withStepReaders<V, CHANNELS>([&](auto... readers) { storeVectors(samples, vectors, op, readers...); },
                                     operands...);
        result.setStride(result.getChannelCount());
    }

    // The result is op's last operand: read in place when per-sample, loaded once before the loop when constant.
    template <int CHANNELS, class Op, class... Operands>
    [[gnu::noinline]] static void steppedInPlace(AudioBuffer& result, std::size_t vectors, Op op,
                                                 const Operands&... operands)
    {
        float* samples = result.getSamples();
        withReader<V, 1>(result, [&](auto own) {
            withStepReaders<V, CHANNELS>(
                [&](auto... readers) { storeVectors(samples, vectors, op, readers..., own); }, operands...);
        });
        result.setStride(result.getChannelCount());
    }

    static void writeInterleaved(const float* samples, float* target, std::size_t n, bool constant,
                                 bool clip) noexcept
    {
        if (constant) {
            clip ? writeRun<true, true>(samples, target, n) : writeRun<true, false>(samples, target, n);
        } else {
            clip ? writeRun<false, true>(samples, target, n) : writeRun<false, false>(samples, target, n);
        }
    }

    static std::uint32_t mixToStereo(const StereoMixInputs& inputs, float* out, std::uint32_t frames) noexcept
    {
        const auto flag = [](bool value, auto&& f) {
            return value ? f(std::true_type{}) : f(std::false_type{});
        };
        return flag(inputs.pan != nullptr, [&](auto pan) {
            return flag(inputs.fader != nullptr, [&](auto fade) {
                return flag(inputs.stereo, [&](auto stereo) {
                    constexpr bool P = decltype(pan)::value;
                    constexpr bool F = decltype(fade)::value;
                    constexpr bool S = decltype(stereo)::value;
                    return inputs.constant ? mixGroups<P, F, S, true>(inputs, out, frames)
                                           : mixGroups<P, F, S, false>(inputs, out, frames);
                });
            });
        });
    }

    // CONSTANT: the volume, pan and crossfader are one value each, so their gains are the same for every frame
    // and are worked out before the loop with the very operations the per-frame form applies to each frame.
    template <bool PAN, bool FADE, bool STEREO, bool CONSTANT>
    static std::uint32_t mixGroups(const StereoMixInputs& inputs, float* out, std::uint32_t frames) noexcept
    {
        // Locals, so that the stores to out are not taken for stores to the inputs' fields.
        const float* audio = inputs.audio;
        const float* volumes = inputs.volume;
        const float* pans = inputs.pan;
        const float* fader = inputs.fader;
        const V one = V::broadcast(1.0f);
        const V linear = V::broadcast(1.1805121f);
        const V square = V::broadcast(0.180356f);
        const V side = V::broadcast(inputs.side);
        const V fadeScale = V::broadcast(1.5f);
        // x · (linear − square · x): the pan law in two operations instead of four.
        const auto gain = [&](V x) { return mul(x, fnmadd(square, x, linear)); };
        const auto fadeFactor = [&](V crossfader) {
            const V distance = plus(one, mul(side, crossfader));
            return lesser(one, mul(mul(fadeScale, distance), distance));
        };
        V constantVolume = one;
        V constantLeftGain = one;
        V constantRightGain = one;
        V constantFactor = one;
        if constexpr (CONSTANT) {
            constantVolume = V::broadcast(volumes[0]);
            if constexpr (PAN) {
                const V pan = V::broadcast(pans[0]);
                constantLeftGain = gain(sub(one, pan));
                constantRightGain = gain(plus(one, pan));
            }
            if constexpr (FADE) {
                constantFactor = fadeFactor(V::broadcast(fader[0]));
            }
        }
        const std::uint32_t groups = frames / FLOATS;
        for (std::uint32_t group = 0; group < groups; ++group) {
            const std::size_t frame = std::size_t{group} * FLOATS;
            const V volume = CONSTANT ? constantVolume : V::loadUnaligned(volumes + frame);
            V left;
            V right;
            if constexpr (STEREO) {
                loadDeinterleaved(audio + 2 * frame, left, right);
                left = mul(left, volume);
                right = mul(right, volume);
            } else {
                left = right = mul(V::loadUnaligned(audio + frame), volume);
            }
            if constexpr (PAN) {
                if constexpr (CONSTANT) {
                    left = mul(left, constantLeftGain);
                    right = mul(right, constantRightGain);
                } else {
                    const V pan = V::loadUnaligned(pans + frame);
                    left = mul(left, gain(sub(one, pan)));
                    right = mul(right, gain(plus(one, pan)));
                }
            }
            if constexpr (FADE) {
                const V factor = CONSTANT ? constantFactor : fadeFactor(V::loadUnaligned(fader + frame));
                left = mul(left, factor);
                right = mul(right, factor);
            }
            storeInterleaved(out + 2 * frame, left, right);
        }
        return groups * static_cast<std::uint32_t>(FLOATS);
    }

    static float dotProduct(const float* frames, const float* coefficients, std::int32_t taps) noexcept
    {
        V sum = V::broadcast(0.0f);
        for (std::int32_t k = 0; k < taps; k += static_cast<std::int32_t>(FLOATS)) {
            sum = fmadd(V::loadUnaligned(frames + k), V::load(coefficients + k), sum);
        }
        return horizontalSum(sum);
    }

    // NaN passes through both forms unchanged, so the vector and the scalar part of one conversion agree.
    static float clipped(float value) { return value < -1.0f ? -1.0f : (value > 1.0f ? 1.0f : value); }
    static V clipped(V values)
    {
        // min and max return their second operand when one is NaN.
        return greater(V::broadcast(-1.0f), lesser(V::broadcast(1.0f), values));
    }

    // Writes exactly n values: whole vectors first, then the rest one by one, never past target[n − 1].
    template <bool CONSTANT, bool CLIP>
    static void writeRun(const float* samples, float* target, std::size_t n)
    {
        std::size_t k = 0;
        for (; k + FLOATS <= n; k += FLOATS) {
            V values = V::load(samples + (CONSTANT ? 0 : k));
            if constexpr (CLIP) {
                values = clipped(values);
            }
            storeUnaligned(target + k, values);
        }
        for (; k < n; ++k) {
            const float value = samples[CONSTANT ? k % FLOATS : k];
            target[k] = CLIP ? clipped(value) : value;
        }
    }
};

template <class Floats8>
void duplicateToStereoOf(const float* in, float* out, std::uint32_t frames) noexcept
{
    // One full load feeds both stores: widening half-vector loads across the lanes took half as long again.
    std::size_t frame = 0;
    for (; frame + 8 <= frames; frame += 8) {
        const Floats8 values = Floats8::loadUnaligned(in + frame);
        storeInterleaved(out + 2 * frame, values, values);
    }
    for (; frame < frames; ++frame) {
        out[2 * frame] = in[frame];
        out[2 * frame + 1] = in[frame];
    }
}

template <class Floats8>
void splitStereoOf(const float* in, float* left, float* right, std::uint32_t frames) noexcept
{
    std::size_t frame = 0;
    for (; frame + 8 <= frames; frame += 8) {
        Floats8 lefts;
        Floats8 rights;
        loadDeinterleaved(in + 2 * frame, lefts, rights);
        storeUnaligned(left + frame, lefts);
        storeUnaligned(right + frame, rights);
    }
    for (; frame < frames; ++frame) {
        left[frame] = in[2 * frame];
        right[frame] = in[2 * frame + 1];
    }
}

template <class Floats8>
void interleaveStereoOf(const float* left, const float* right, float* out, std::uint32_t frames) noexcept
{
    std::size_t frame = 0;
    for (; frame + 8 <= frames; frame += 8) {
        storeInterleaved(out + 2 * frame, Floats8::loadUnaligned(left + frame), Floats8::loadUnaligned(right + frame));
    }
    for (; frame < frames; ++frame) {
        out[2 * frame] = left[frame];
        out[2 * frame + 1] = right[frame];
    }
}

template <class Floats8>
void averageNeighboursOf(const float* in, float* out, std::uint32_t count) noexcept
{
    const Floats8 half = Floats8::broadcast(0.5f);
    std::size_t j = 0;
    for (; j + 16 <= count; j += 16) {
        Floats8 even;
        Floats8 odd;
        loadDeinterleaved(in + 2 * j, even, odd);
        storeUnaligned(out + j, mul(add(even, odd), half));
        loadDeinterleaved(in + 2 * j + 16, even, odd);
        storeUnaligned(out + j + 8, mul(add(even, odd), half));
    }
    for (; j < count; ++j) {
        out[j] = (in[2 * j] + in[2 * j + 1]) * 0.5f;
    }
}

template <class Floats8>
void averageStereoFramePairsOf(const float* in, float* out, std::uint32_t pairs) noexcept
{
    const Floats8 half = Floats8::broadcast(0.5f);
    std::size_t j = 0;
    for (; j + 8 <= pairs; j += 8) {
        Floats8 even;
        Floats8 odd;
        loadDeinterleavedFrames(in + 4 * j, even, odd);
        storeUnaligned(out + 2 * j, mul(add(even, odd), half));
        loadDeinterleavedFrames(in + 4 * j + 16, even, odd);
        storeUnaligned(out + 2 * j + 8, mul(add(even, odd), half));
    }
    for (; j < pairs; ++j) {
        out[2 * j] = (in[4 * j] + in[4 * j + 2]) * 0.5f;
        out[2 * j + 1] = (in[4 * j + 1] + in[4 * j + 3]) * 0.5f;
    }
}

/// Whether every rate a run reads is finite: only then does a stage that is not live add an exact zero.
template <bool CONSTANT>
bool envelopeRatesFinite(const EnvelopeRun& run) noexcept
{
    const auto finite = [&run](const float* rates, std::size_t stride) {
        const std::size_t count = CONSTANT || stride == 0 ? 1 : run.steps;
        return std::all_of(rates, rates + count, [](float rate) { return std::isfinite(rate); });
    };
    return finite(run.attack, run.attackStride) && finite(run.decay, run.decayStride) &&
           finite(run.release, run.releaseStride);
}

// Scalar arithmetic in both builds, as the phasor's below: the steps depend on each other, so the time per step
// is the chain from one level to the next. While 0 ≤ y ≤ 1.5 and the rates are finite, only the stage the gate
// and the decay flag pick can move the level: the other two terms are +0 exactly, and so is what they add. The
// step then takes that stage's term alone, the same value in half the chain (the selection hangs on the previous
// level, not on this one); anything else takes the whole formula. The run is copied to locals, which the stores
// cannot touch; with every input constant, its values stay in registers.
template <bool CONSTANT>
void envelopeSteps(const EnvelopeRun& run, EnvelopeState& state) noexcept
{
    constexpr float GATE_ON = 1.5f;
    constexpr float UNBOUNDED = std::numeric_limits<float>::infinity();
    const auto stride = [](std::size_t given) { return CONSTANT ? 0 : given; };
    const float* const attack = run.attack;
    const float* const decay = run.decay;
    const float* const release = run.release;
    const float* const sustain = run.sustain;
    const float* const gate = run.gate;
    const std::size_t attackStride = stride(run.attackStride);
    const std::size_t decayStride = stride(run.decayStride);
    const std::size_t releaseStride = stride(run.releaseStride);
    const std::size_t sustainStride = stride(run.sustainStride);
    const std::size_t gateStride = stride(run.gateStride);
    float* const out = run.out;
    float* const level = run.level;
    const std::uint32_t steps = run.steps;
    const bool oneStageLive = envelopeRatesFinite<CONSTANT>(run);
    float y = state.level;
    float p = state.previousLevel;
    float q = state.previousOutput;
    bool decaying = state.decaying;
    for (std::uint32_t k = 0; k < steps; ++k) {
        const bool gateOn = gate[k * gateStride] == GATE_ON;
        decaying = gateOn && (decaying || p > 1.0f);
        p = y;
        if (oneStageLive && y >= 0.0f && y <= GATE_ON) [[likely]] {
            // The attack's max(1.5 − y, 0) is 1.5 − y here, and the release's min(0 − y, 0) is 0 − y.
            const bool attacking = gateOn && !decaying;
            const float target = decaying ? sustain[k * sustainStride] : (gateOn ? GATE_ON : 0.0f);
            const float ceiling = attacking ? UNBOUNDED : 0.0f;
            const float rate = decaying ? decay[k * decayStride]
                                        : (gateOn ? attack[k * attackStride] : release[k * releaseStride]);
            y = y + std::min(target - y, ceiling) * rate;
        } else {
            const float targetA = gateOn && !decaying ? GATE_ON : 0.0f;
            const float targetD = decaying ? sustain[k * sustainStride] : GATE_ON;
            const float targetR = gateOn ? GATE_ON : 0.0f;
            float e = std::min(targetD - y, 0.0f) * decay[k * decayStride];
            e = std::fma(std::max(targetA - y, 0.0f), attack[k * attackStride], e);
            e = std::fma(std::min(targetR - y, 0.0f), release[k * releaseStride], e);
            y = y + e;
        }
        out[4 * k] = 0.75f * q + 0.25f * y;
        out[4 * k + 1] = 0.5f * q + 0.5f * y;
        out[4 * k + 2] = 0.25f * q + 0.75f * y;
        out[4 * k + 3] = y;
        q = y;
        level[k] = decaying ? 1.0f : y;
    }
    state = {y, p, q, decaying};
}

void runEnvelopeStepsOf(const EnvelopeRun& run, EnvelopeState& state) noexcept
{
    const bool constant = (run.attackStride | run.decayStride | run.releaseStride | run.sustainStride |
                           run.gateStride) == 0;
    constant ? envelopeSteps<true>(run, state) : envelopeSteps<false>(run, state);
}

// A glide moves by at most step per frame towards its target: min(max(target, value − step), value + step). With
// step ≥ 0 the value never passes the target, so from above only the max can bite and from below only the min:
// the same bits with one comparison fewer on the chain from frame to frame.
enum class GlideKind { DOWN, UP, ANY, NONE };

GlideKind glideKind(float value, float target, float step) noexcept
{
    if (!(step >= 0.0f)) {
        return GlideKind::ANY;
    }
    return value >= target ? GlideKind::DOWN : (value < target ? GlideKind::UP : GlideKind::ANY);
}

template <GlideKind KIND>
float glideStep(float value, float target, float step) noexcept
{
    if constexpr (KIND == GlideKind::DOWN) {
        return std::max(target, value - step);
    } else if constexpr (KIND == GlideKind::UP) {
        return std::min(target, value + step);
    } else {
        return std::min(std::max(target, value - step), value + step);
    }
}

// Scalar arithmetic in both builds: the ramp and the glides move frame by frame. Their chains run side by side,
// so the pass costs what the longest alone does.
template <GlideKind PITCH, GlideKind VELOCITY>
void renderVoicePitchFrames(const VoicePitchRun& run, VoicePitchState& state) noexcept
{
    // Locals, which the stores cannot touch.
    float value = state.ramp;
    float pitch = state.pitch;
    float velocity = state.velocity;
    float* const out = run.pitch;
    float* const relative = run.relative;
    float* const velocities = run.velocity;
    const float increment = run.increment;
    const float target = run.target;
    const float step = run.step;
    const float key = run.key;
    const float velocityTarget = run.velocityTarget;
    const float velocityStep = run.velocityStep;
    const auto write = [&](std::uint32_t frame) {
        pitch = glideStep<PITCH>(pitch, target, step);
        const float sum = value + pitch;
        out[frame] = sum;
        relative[frame] = sum - key;
        if constexpr (VELOCITY != GlideKind::NONE) {
            velocity = glideStep<VELOCITY>(velocity, velocityTarget, velocityStep);
            velocities[frame] = velocity;
        }
    };
    std::uint32_t frame = 0;
    for (const std::uint32_t rampEnd = std::min(run.rampFrames, run.frames); frame < rampEnd; ++frame) {
        value += increment;
        write(frame);
    }
    for (; frame < run.frames; ++frame) {
        write(frame);
    }
    state = {value, pitch, velocity};
}

template <GlideKind PITCH>
void renderVoicePitchWith(const VoicePitchRun& run, VoicePitchState& state) noexcept
{
    switch (run.velocity != nullptr ? glideKind(state.velocity, run.velocityTarget, run.velocityStep)
                                    : GlideKind::NONE) {
    case GlideKind::DOWN: renderVoicePitchFrames<PITCH, GlideKind::DOWN>(run, state); break;
    case GlideKind::UP: renderVoicePitchFrames<PITCH, GlideKind::UP>(run, state); break;
    case GlideKind::ANY: renderVoicePitchFrames<PITCH, GlideKind::ANY>(run, state); break;
    case GlideKind::NONE: renderVoicePitchFrames<PITCH, GlideKind::NONE>(run, state); break;
    }
}

void renderVoicePitchOf(const VoicePitchRun& run, VoicePitchState& state) noexcept
{
    switch (glideKind(state.pitch, run.target, run.step)) {
    case GlideKind::DOWN: renderVoicePitchWith<GlideKind::DOWN>(run, state); break;
    case GlideKind::UP: renderVoicePitchWith<GlideKind::UP>(run, state); break;
    default: renderVoicePitchWith<GlideKind::ANY>(run, state); break;
    }
}

// Scalar double arithmetic in both builds: the AVX2 unit's std::fma is one instruction, the scalar unit's the
// math library's, and both round once.
void rotatePhasorOf(const PhasorRun& run, double& cos, double& sin, double rotationCos, double rotationSin,
                    std::uint32_t frames) noexcept
{
    const float* cosIn = run.cosIn;
    const float* sinIn = run.sinIn;
    float* cosOut = run.cosOut;
    float* sinOut = run.sinOut;
    double c = cos;
    double s = sin;
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double nextCos = std::fma(c, rotationCos, -(s * rotationSin));
        s = std::fma(s, rotationCos, c * rotationSin);
        c = nextCos;
        cosOut[frame * run.outStride] = static_cast<float>(c) * cosIn[frame * run.cosStride];
        sinOut[frame * run.outStride] = static_cast<float>(s) * sinIn[frame * run.sinStride];
    }
    cos = c;
    sin = s;
}

// The state is kept in locals for the loop, where the target's stores cannot touch it.
template <std::uint32_t CHANNELS>
void filterBiquadFrames(const float* source, std::size_t stride, float* target, std::uint32_t frames,
                        const double* coefficients, double* state1, double* state2) noexcept
{
    const double a1 = coefficients[0];
    const double a2 = coefficients[1];
    const double b0 = coefficients[2];
    const double b1 = coefficients[3];
    const double b2 = coefficients[4];
    double s1[CHANNELS];
    double s2[CHANNELS];
    for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
        s1[channel] = state1[channel];
        s2[channel] = state2[channel];
    }
    for (std::size_t frame = 0; frame < frames; ++frame) {
        for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
            const double x = source[frame * stride + channel];
            const double y = std::fma(b0, x, s1[channel]);
            target[frame * CHANNELS + channel] = static_cast<float>(y);
            s1[channel] = s2[channel] + (b1 * x - a1 * y);
            s2[channel] = b2 * x - a2 * y;
        }
    }
    for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
        state1[channel] = s1[channel];
        state2[channel] = s2[channel];
    }
}

// Any channel count but 1, 4 and 8 is 2: the processor admits no other.
void filterBiquadOf(const float* source, std::size_t stride, float* target, std::uint32_t channels,
                    std::uint32_t frames, const double* coefficients, double* state1, double* state2) noexcept
{
    switch (channels) {
    case 1: filterBiquadFrames<1>(source, stride, target, frames, coefficients, state1, state2); break;
    case 4: filterBiquadFrames<4>(source, stride, target, frames, coefficients, state1, state2); break;
    case 8: filterBiquadFrames<8>(source, stride, target, frames, coefficients, state1, state2); break;
    default: filterBiquadFrames<2>(source, stride, target, frames, coefficients, state1, state2); break;
    }
}

template <class Floats8>
void cubeRootOf8(const float* input, float* output) noexcept
{
    storeUnaligned(output, ipp::simd::cubeRoot(Floats8::loadUnaligned(input)));
}

template <class Floats4>
void cubeRootOf4(const float* alignedInput, float* output) noexcept
{
    storeUnaligned(output, ipp::simd::cubeRoot(Floats4::load(alignedInput)));
}

template <class Floats8, class Floats4>
constexpr KernelTable makeKernelTable(WavetableReader readWavetable, const ModulationKernelTable* modulation,
                                      const RingKernelTable* ring)
{
    using O = Operations<Floats8>;
    return {O::multiply,        O::add,           O::max,
            O::min,             O::clamp,         O::multiplyAdd,
            O::reciprocal,      O::reciprocalSqrt, O::powerOf,
            O::amplitudeToDecibels,
            O::addValueTo,      O::multiplyValueTo, O::subtractTo,
            O::subtractFromTo,  O::reciprocalTo,  O::maxWithTenthTo,
            O::powerOfTo,
            O::addBuffer,       O::multiplyBuffer, O::minBuffer,
            O::addTo,           O::multiplyTo,    O::addTwiceTo,
            O::addProduct,
            O::cubeRootMultiplyAddTo, O::crossfadeFrom,
            O::writeInterleaved, O::dotProduct,
            O::mixToStereo, rotatePhasorOf, filterBiquadOf,
            cubeRootOf8<Floats8>, cubeRootOf4<Floats4>,
            filterLadderOf<Floats8, Floats4>, decimateHalfrateOf<Floats4>, interpolateHalfrateOf<Floats4>,
            addImpulseOf<Floats8>, readWavetable, duplicateToStereoOf<Floats8>, splitStereoOf<Floats8>,
            interleaveStereoOf<Floats8>, averageNeighboursOf<Floats8>,
            averageStereoFramePairsOf<Floats8>, runEnvelopeStepsOf, renderVoicePitchOf, modulation, ring};
}

} // namespace
} // namespace engine::kernels
