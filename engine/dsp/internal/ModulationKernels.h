// engine/dsp/internal/ModulationKernels.h — the bodies of the modulation kernels, over the lane operations and
// loops of Kernels.h (Avx2.h or Scalar.h included first by the unit that builds their table). A mapping adds amount × T(source), times a
// second source when it has one, onto a target, or writes it over a base into an output. The case is chosen once
// per call: the transfer function T, then the channel counts, then whether the buffers are constant; each
// (T, channel count, path) is a loop of its own. Internal linkage, as in Kernels.h.
#pragma once

#include "engine/dsp/internal/ChannelCounts.h"
#include "engine/dsp/internal/Kernels.h"

#include "platform/ipp/simd/CubeRoot.h"

#include <math.h>

#include <cstdint>

namespace engine::kernels {
namespace {

// |x| by clearing the sign bit: |−0| is +0 and a NaN stays NaN.
template <class V>
V magnitude(V x)
{
    return floatsOf(bitAnd(bitsOf(x), V::Ints::broadcast(0x7fffffff)));
}

// The transfer functions, by the ordinals of the mapping's transfer-function enumeration (there is no 1). Each
// shapes a vector of source samples; frameOf shapes a constant source's stored frame, which only the cube root
// treats apart.
struct Shape {
    template <class V>
    static V frameOf(const AudioBuffer& source, auto shape)
    {
        return shape(V::load(source.getSamples()));
    }
};

struct Linear : Shape {
    template <class V>
    V operator()(V x) const { return x; }
};

struct AbsoluteLinear : Shape {
    template <class V>
    V operator()(V x) const { return magnitude(x); }
};

struct InverseAbsoluteLinear : Shape {
    template <class V>
    V operator()(V x) const { return sub(V::broadcast(1.0f), magnitude(x)); }
};

struct Cubic : Shape {
    template <class V>
    V operator()(V x) const { return mul(x, mul(x, x)); }
};

struct InverseCubic {
    template <class V>
    V operator()(V x) const { return ipp::simd::cubeRoot(x); }
    // A constant mono frame takes the math library's root, as a value of its own rather than a vector lane.
    // Wider frames take the vector root, whose lanes each give what they would alone (so its 4-lane and
    // 8-lane forms agree).
    template <class V>
    static V frameOf(const AudioBuffer& source, InverseCubic shape)
    {
        const float* samples = source.getSamples();
        return source.getChannelCount() == 1 ? V::broadcast(cbrtf(samples[0])) : shape(V::load(samples));
    }
};

// max and min pass on their second operand where either is NaN, so a NaN sample gives 0.
struct RectifyPositive : Shape {
    template <class V>
    V operator()(V x) const { return max(x, V::broadcast(0.0f)); }
};

struct RectifyNegative : Shape {
    template <class V>
    V operator()(V x) const { return magnitude(min(x, V::broadcast(0.0f))); }
};

constexpr std::int32_t INVERSE_CUBIC = 5;

// Calls f with the shape of a transfer function; calls nothing for an ordinal without one (taken as unsigned, so
// negative ones too).
template <class F>
[[gnu::always_inline]] inline void withTransferFunction(std::int32_t type, F&& f)
{
    switch (static_cast<std::uint32_t>(type)) {
    case 0:
        return f(Linear{});
    case 2:
        return f(AbsoluteLinear{});
    case 3:
        return f(InverseAbsoluteLinear{});
    case 4:
        return f(Cubic{});
    case INVERSE_CUBIC:
        return f(InverseCubic{});
    case 6:
        return f(RectifyPositive{});
    case 7:
        return f(RectifyNegative{});
    default:
        return;
    }
}

template <class V>
struct Modulations {
    using O = Operations<V>;

    // target += amount × T(source), one fused multiply-add; the target has the source's channel count.
    static void modulate(AudioBuffer& target, std::int32_t type, const AudioBuffer& source, std::uint32_t count,
                         float amount) noexcept
    {
        withTransferFunction(type, [&](auto shape) {
            const std::int32_t channels = source.getChannelCount();
            if (isSupportedChannelCount(channels)) {
                const auto finish = [amount](V shaped, V own) { return fmadd(shaped, V::broadcast(amount), own); };
                apply<true>(target, shape, channels, count, finish, source);
            }
        });
    }

    // target += amount × (T(first) × second): the product rounded, then one fused multiply-add.
    static void modulateTwoSources(AudioBuffer& target, std::int32_t type, const AudioBuffer& first,
                                   const AudioBuffer& second, std::uint32_t count, float amount) noexcept
    {
        withTransferFunction(type, [&](auto shape) {
            if (const std::int32_t channels = commonChannelCount(first, second); channels != 0) {
                const auto finish = [amount](V shaped, V s, V own) {
                    return fmadd(mul(shaped, s), V::broadcast(amount), own);
                };
                apply<true>(target, shape, channels, count, finish, first, second);
            }
        });
    }

    // output = base + amount × T(first), one fused multiply-add; the output is written, never read.
    static void modulateFirst(AudioBuffer& output, std::int32_t type, const AudioBuffer& first,
                              const AudioBuffer& base, std::uint32_t count, float amount) noexcept
    {
        withTransferFunction(type, [&](auto shape) {
            if (const std::int32_t channels = commonChannelCount(first, base); channels != 0) {
                const auto finish = [amount](V shaped, V b) { return fmadd(shaped, V::broadcast(amount), b); };
                apply<false>(output, shape, channels, count, finish, first, base);
            }
        });
    }

    // output = base + amount × (T(first) × second): the product rounded, then one fused multiply-add. The cube
    // root's case is the inverse-cubic kernel's own.
    static void modulateFirstTwoSources(AudioBuffer& output, std::int32_t type, const AudioBuffer& first,
                                        const AudioBuffer& base, const AudioBuffer& second, std::uint32_t count,
                                        float amount) noexcept
    {
        if (type == INVERSE_CUBIC) {
            O::cubeRootMultiplyAddTo(output, first, base, second, amount, count);
            return;
        }
        withTransferFunction(type, [&](auto shape) {
            if (const std::int32_t channels = commonChannelCount(first, base, second); channels != 0) {
                const auto finish = [amount](V shaped, V s, V b) {
                    return fmadd(mul(shaped, s), V::broadcast(amount), b);
                };
                apply<false>(output, shape, channels, count, finish, first, second, base);
            }
        });
    }

    // finish(T(first), others..., [the result's own frame when IN_PLACE]) into the result: one frame when every
    // operand is constant, else the per-sample loop of the case's channel count.
    template <bool IN_PLACE, class Shape, class Finish, class... Others>
    [[gnu::always_inline]] static void apply(AudioBuffer& result, Shape shape, std::int32_t channels,
                                             std::uint32_t count, Finish finish, const AudioBuffer& first,
                                             const Others&... others)
    {
        float* samples = result.getSamples();
        if (first.isConstant() && (others.isConstant() && ...) && (!IN_PLACE || result.isConstant())) {
            const V shaped = shape.template frameOf<V>(first, shape);
            if constexpr (IN_PLACE) {
                store(samples, finish(shaped, V::load(others.getSamples())..., V::load(samples)));
            } else {
                store(samples, finish(shaped, V::load(others.getSamples())...));
            }
            result.setStride(0);
            return;
        }
        const auto op = [shape, finish](V x, auto... rest) { return finish(shape(x), rest...); };
        withChannelCount(channels, [&]<int CHANNELS>() {
            if constexpr (IN_PLACE) {
                O::template steppedInPlace<CHANNELS>(result, vectorCount(count, CHANNELS), op, first, others...);
            } else {
                O::template stepped<CHANNELS>(result, vectorCount(count, CHANNELS), op, first, others...);
            }
        });
    }
};

template <class V>
constexpr ModulationKernelTable makeModulationKernelTable()
{
    using M = Modulations<V>;
    return {M::modulate, M::modulateTwoSources, M::modulateFirst, M::modulateFirstTwoSources};
}

} // namespace
} // namespace engine::kernels
