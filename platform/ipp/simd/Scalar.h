// platform/ipp/simd/Scalar.h — the scalar twins of the lane operations of Avx2.h: the same operations on plain
// arrays of 8 or 4 floats, lane by lane, each rounding exactly as the vector instruction does (fused forms
// through std::fma, NaN choices of min, max and the comparisons as the instructions make them). A kernel built
// from these gives the AVX2 unit's bits on any x86-64. Everything is in an unnamed namespace, as in Avx2.h.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

namespace ipp::simd::scalar {
namespace {

// Plain aggregate with no initializers, so a default-made value holds indeterminate lanes until
// each is written. Besides numbers it carries masks, a lane being −1 for true and 0 for false.
template <int N>
struct Ints {
    std::int32_t lane[N];
    static Ints broadcast(std::int32_t value)
    {
        Ints result;
        for (int i = 0; i < N; ++i) {
            result.lane[i] = value;
        }
        return result;
    }
    static Ints loadUnaligned(const std::int32_t* values)
    {
        Ints result;
        std::memcpy(result.lane, values, sizeof(result.lane));
        return result;
    }
};

// Kernels are templates over this type and reach the integer type through Floats::Ints and the
// width through LANES, so these names have to match those of the AVX2 structs.
template <int N>
struct Floats {
    using Ints = scalar::Ints<N>;
    static constexpr int LANES = N;
    /// Loops over vectors stay rolled: each lane operation is a loop already.
    static constexpr bool UNROLLED = false;
    float lane[N];

    static Floats broadcast(float value)
    {
        Floats result;
        for (int i = 0; i < N; ++i) {
            result.lane[i] = value;
        }
        return result;
    }
    // Reads exactly N floats and, being a memcpy, asks for no alignment. The AVX2 load does need
    // an aligned pointer, so a kernel has to keep to that rule even though this unit runs without
    // it.
    static Floats load(const float* values)
    {
        Floats result;
        std::memcpy(result.lane, values, sizeof(result.lane));
        return result;
    }
    static Floats loadUnaligned(const float* values) { return load(values); }
    template <int CHANNELS>
    static Floats loadWidened(const float* samples)
    {
        static_assert(CHANNELS == 2 || CHANNELS == 4 || CHANNELS == 8);
        Floats result;
        for (int i = 0; i < N; ++i) {
            // The integer division repeats a sample: with N = 8 and CHANNELS = 2, lanes 0 to 7
            // take samples 0, 0, 1, 1, 2, 2, 3, 3, and nothing past the fourth sample is read.
            result.lane[i] = samples[i / CHANNELS];
        }
        return result;
    }
};

using Floats8 = Floats<8>;
using Floats4 = Floats<4>;

// Lanes of type Lanes (Floats<N> or Ints<N>) from op(lane index).
template <class Lanes, class Op>
Lanes each(Op op)
{
    Lanes result;
    // Taking the count from the lane array lets one loop serve both Floats and Ints of either
    // width.
    for (std::size_t i = 0; i < std::size(result.lane); ++i) {
        result.lane[i] = op(static_cast<int>(i));
    }
    return result;
}

template <int N, class Op>
Floats<N> eachFloat(Op op)
{
    return each<Floats<N>>(op);
}

template <int N, class Op>
Ints<N> eachInt(Op op)
{
    return each<Ints<N>>(op);
}

// −1 has all 32 bits set, so a mask works both for select, which looks at the sign, and for
// bitAnd, which keeps or clears a whole value.
inline std::int32_t maskOf(bool set)
{
    return set ? -1 : 0;
}

// Lanes are computed in unsigned arithmetic, which wraps as the vector instructions do.
inline std::int32_t wrapped(std::uint32_t value)
{
    // Since C++20 this conversion is defined as modulo 2^32, so 0x80000000 becomes INT32_MIN.
    return static_cast<std::int32_t>(value);
}

template <int N>
void store(float* target, Floats<N> x)
{
    std::memcpy(target, x.lane, sizeof(x.lane));
}
template <int N>
void storeUnaligned(float* target, Floats<N> x)
{
    store(target, x);
}
template <int N>
void storeUnaligned(std::int32_t* target, Ints<N> x)
{
    std::memcpy(target, x.lane, sizeof(x.lane));
}

template <int N>
void loadDeinterleaved(const float* frames, Floats<N>& left, Floats<N>& right)
{
    for (int i = 0; i < N; ++i) {
        left.lane[i] = frames[2 * i];
        right.lane[i] = frames[2 * i + 1];
    }
}
template <int N>
void loadDeinterleavedFrames(const float* frames, Floats<N>& even, Floats<N>& odd)
{
    for (int i = 0; i < N; ++i) {
        // A frame is two floats, so each step of two lanes skips four floats: lane 5 of even comes
        // from 4 × 2 + 1 = 9 and lane 5 of odd from 11.
        even.lane[i] = frames[4 * (i / 2) + i % 2];
        odd.lane[i] = frames[4 * (i / 2) + 2 + i % 2];
    }
}
template <int N>
void storeInterleaved(float* frames, Floats<N> left, Floats<N> right)
{
    for (int i = 0; i < N; ++i) {
        frames[2 * i] = left.lane[i];
        frames[2 * i + 1] = right.lane[i];
    }
}

template <int N>
Floats<N> add(Floats<N> a, Floats<N> b)
{
    return eachFloat<N>([&](int i) { return a.lane[i] + b.lane[i]; });
}
template <int N>
Floats<N> sub(Floats<N> a, Floats<N> b)
{
    return eachFloat<N>([&](int i) { return a.lane[i] - b.lane[i]; });
}
template <int N>
Floats<N> mul(Floats<N> a, Floats<N> b)
{
    return eachFloat<N>([&](int i) { return a.lane[i] * b.lane[i]; });
}
template <int N>
Floats<N> div(Floats<N> a, Floats<N> b)
{
    return eachFloat<N>([&](int i) { return a.lane[i] / b.lane[i]; });
}
template <int N>
Floats<N> sqrt(Floats<N> a)
{
    return eachFloat<N>([&](int i) { return std::sqrt(a.lane[i]); });
}
template <int N>
Floats<N> min(Floats<N> a, Floats<N> b)
{
    // The comparison is false for a NaN and for equal operands, so b is returned; min of +0 and −0
    // is therefore the second one. exp relies on this by passing x second, and std::min would
    // return the first instead.
    return eachFloat<N>([&](int i) { return a.lane[i] < b.lane[i] ? a.lane[i] : b.lane[i]; });
}
template <int N>
Floats<N> max(Floats<N> a, Floats<N> b)
{
    return eachFloat<N>([&](int i) { return a.lane[i] > b.lane[i] ? a.lane[i] : b.lane[i]; });
}
template <int N>
Floats<N> fmadd(Floats<N> a, Floats<N> b, Floats<N> c)
{
    // A separate multiply and add may round twice and differ in the last bit from the FMA
    // instruction.
    return eachFloat<N>([&](int i) { return std::fma(a.lane[i], b.lane[i], c.lane[i]); });
}
template <int N>
Floats<N> fmsub(Floats<N> a, Floats<N> b, Floats<N> c)
{
    // Negating an operand is exact, so the result is still rounded only once.
    return eachFloat<N>([&](int i) { return std::fma(a.lane[i], b.lane[i], -c.lane[i]); });
}
template <int N>
Floats<N> fnmadd(Floats<N> a, Floats<N> b, Floats<N> c)
{
    return eachFloat<N>([&](int i) { return std::fma(-a.lane[i], b.lane[i], c.lane[i]); });
}
/// {a0, a1, b0, b1} and {a2, a3, b2, b3}.
inline Floats<4> joinLowHalves(Floats<4> a, Floats<4> b)
{
    return {{a.lane[0], a.lane[1], b.lane[0], b.lane[1]}};
}
inline Floats<4> joinHighHalves(Floats<4> a, Floats<4> b)
{
    return {{a.lane[2], a.lane[3], b.lane[2], b.lane[3]}};
}
template <int N>
Ints<N> bitsOf(Floats<N> a)
{
    // Reinterprets the bits without converting the value: 1.0f gives 0x3F800000, whereas convert
    // goes between numbers.
    return eachInt<N>([&](int i) { return std::bit_cast<std::int32_t>(a.lane[i]); });
}
template <int N>
Floats<N> floatsOf(Ints<N> a)
{
    return eachFloat<N>([&](int i) { return std::bit_cast<float>(a.lane[i]); });
}
// A true lane has all bits set, which read as a float is a NaN. The result is meant for select or
// bitsOf, not for arithmetic.
template <int N>
Floats<N> greaterThan(Floats<N> a, Floats<N> b)
{
    return floatsOf(eachInt<N>([&](int i) { return maskOf(a.lane[i] > b.lane[i]); }));
}
template <int N>
Floats<N> equal(Floats<N> a, Floats<N> b)
{
    return floatsOf(eachInt<N>([&](int i) { return maskOf(a.lane[i] == b.lane[i]); }));
}
template <int N>
Floats<N> select(Ints<N> mask, Floats<N> whenSet, Floats<N> whenClear)
{
    return eachFloat<N>([&](int i) { return mask.lane[i] < 0 ? whenSet.lane[i] : whenClear.lane[i]; });
}
template <int N>
Floats<N> select(Floats<N> mask, Floats<N> whenSet, Floats<N> whenClear)
{
    // The test has to be made on the bits, since a true lane is a NaN as a float and would fail a
    // comparison with 0.
    return select(bitsOf(mask), whenSet, whenClear);
}
template <int N>
Floats<N> convert(Ints<N> a)
{
    return eachFloat<N>([&](int i) { return static_cast<float>(a.lane[i]); });
}
template <int N>
Floats<N> floor(Floats<N> a)
{
    return eachFloat<N>([&](int i) { return std::floor(a.lane[i]); });
}
template <int N>
Floats<N> ceil(Floats<N> a)
{
    return eachFloat<N>([&](int i) { return std::ceil(a.lane[i]); });
}
template <int N>
Ints<N> truncate(Floats<N> a)
{
    return eachInt<N>([&](int i) {
        // What the conversion instruction answers outside the int32 range and for NaN.
        const bool inRange = a.lane[i] >= -2147483648.0f && a.lane[i] < 2147483648.0f;
        // Casting an out-of-range float is undefined in C++, so the cast runs only after the test.
        // A NaN fails both comparisons, and the upper bound is strict because 2^31 is one past the
        // largest int32.
        return inRange ? static_cast<std::int32_t>(a.lane[i]) : INT32_MIN;
    });
}
template <int N>
void transpose(Floats<N>* rows)
{
    for (int i = 0; i < N; ++i) {
        // Starting past the diagonal swaps each pair once; starting at 0 would swap every pair
        // back.
        for (int j = i + 1; j < N; ++j) {
            const float value = rows[i].lane[j];
            rows[i].lane[j] = rows[j].lane[i];
            rows[j].lane[i] = value;
        }
    }
}
inline float horizontalSum(Floats8 a)
{
    const float half[4] = {a.lane[0] + a.lane[4], a.lane[1] + a.lane[5], a.lane[2] + a.lane[6], a.lane[3] + a.lane[7]};
    // Float addition is not associative, so this grouping has to stay the same as in the AVX2
    // version for the bits to agree.
    return (half[0] + half[2]) + (half[1] + half[3]);
}

template <int N>
Ints<N> bitAnd(Ints<N> a, Ints<N> b)
{
    return eachInt<N>([&](int i) { return a.lane[i] & b.lane[i]; });
}
template <int N>
Ints<N> bitOr(Ints<N> a, Ints<N> b)
{
    return eachInt<N>([&](int i) { return a.lane[i] | b.lane[i]; });
}
template <int N>
Ints<N> add(Ints<N> a, Ints<N> b)
{
    return eachInt<N>([&](int i) {
        return wrapped(static_cast<std::uint32_t>(a.lane[i]) + static_cast<std::uint32_t>(b.lane[i]));
    });
}
template <int N>
Ints<N> sub(Ints<N> a, Ints<N> b)
{
    return eachInt<N>([&](int i) {
        return wrapped(static_cast<std::uint32_t>(a.lane[i]) - static_cast<std::uint32_t>(b.lane[i]));
    });
}
template <int N>
Ints<N> mulLow(Ints<N> a, Ints<N> b)
{
    return eachInt<N>([&](int i) {
        // The low 32 bits are the same for signed and unsigned factors. In cubeRoot, 129 × 0x5556
        // is 2818134, which shifted right by 16 gives 43.
        return wrapped(static_cast<std::uint32_t>(a.lane[i]) * static_cast<std::uint32_t>(b.lane[i]));
    });
}
template <int N>
Ints<N> min(Ints<N> a, Ints<N> b)
{
    return eachInt<N>([&](int i) { return a.lane[i] < b.lane[i] ? a.lane[i] : b.lane[i]; });
}
template <int N>
Ints<N> max(Ints<N> a, Ints<N> b)
{
    return eachInt<N>([&](int i) { return a.lane[i] > b.lane[i] ? a.lane[i] : b.lane[i]; });
}
template <int N>
Ints<N> shiftRight(Ints<N> a, Ints<N> counts)
{
    return eachInt<N>([&](int i) {
        // Read as unsigned, a negative count is also above 31 and gives 0; C++ leaves a shift by
        // 32 or more undefined.
        const auto count = static_cast<std::uint32_t>(counts.lane[i]);
        return count > 31 ? 0 : wrapped(static_cast<std::uint32_t>(a.lane[i]) >> count);
    });
}
template <int N>
Ints<N> abs(Ints<N> a)
{
    return eachInt<N>([&](int i) {
        const auto bits = static_cast<std::uint32_t>(a.lane[i]);
        // Subtracting in unsigned avoids signed overflow: INT32_MIN comes back as INT32_MIN.
        return wrapped(a.lane[i] < 0 ? 0u - bits : bits);
    });
}
// BITS comes first so that a caller names it alone, as in shiftLeft<23>(a), and N is deduced.
template <int BITS, int N>
Ints<N> shiftLeft(Ints<N> a)
{
    return eachInt<N>([&](int i) { return wrapped(static_cast<std::uint32_t>(a.lane[i]) << BITS); });
}
template <int BITS, int N>
Ints<N> shiftRight(Ints<N> a)
{
    // The unsigned cast brings in zeros, so −1 shifted by 1 is 0x7FFFFFFF. That is why exp adds
    // 256 before halving: −150 becomes 106, then 53, and less 128 is −75.
    return eachInt<N>([&](int i) { return wrapped(static_cast<std::uint32_t>(a.lane[i]) >> BITS); });
}
template <int N>
Ints<N> greaterThan(Ints<N> a, Ints<N> b)
{
    // The comparison is signed, so float bits with the sign set count as below zero, which is how
    // logParts finds negative arguments.
    return eachInt<N>([&](int i) { return maskOf(a.lane[i] > b.lane[i]); });
}
template <int N>
Ints<N> equal(Ints<N> a, Ints<N> b)
{
    return eachInt<N>([&](int i) { return maskOf(a.lane[i] == b.lane[i]); });
}
template <int N>
Ints<N> select(Ints<N> mask, Ints<N> whenSet, Ints<N> whenClear)
{
    // The sign decides for the whole lane here, while the AVX2 version picks byte by byte. The two
    // agree for masks of 0 or −1, as the comparisons produce.
    return eachInt<N>([&](int i) { return mask.lane[i] < 0 ? whenSet.lane[i] : whenClear.lane[i]; });
}

} // namespace
} // namespace ipp::simd::scalar
