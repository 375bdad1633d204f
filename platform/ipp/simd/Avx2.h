// platform/ipp/simd/Avx2.h — the vector kernels' lane operations on 256-bit (8 floats) and 128-bit (4 floats)
// AVX2 and FMA registers. Kernels are templates over these operations, so that the same source builds an AVX2
// unit from this header and a scalar unit from Scalar.h, and the two give the same bits. Include only from
// sources compiled with -mavx2 -mfma, and reach what they build through a table chosen on the CPU's features:
// everything here is in an unnamed namespace so no AVX2 instruction leaks into a scalar unit's symbols.
#pragma once

#if !defined(__AVX2__) || !defined(__FMA__)
#error "platform/ipp/simd/Avx2.h is for units compiled with -mavx2 -mfma"
#endif

#include <immintrin.h>

#include <cstdint>

namespace ipp::simd::avx2 {
namespace {

struct Ints8 {
    __m256i v;
    static Ints8 broadcast(std::int32_t value) { return {_mm256_set1_epi32(value)}; }
    static Ints8 loadUnaligned(const std::int32_t* values)
    {
        return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values))};
    }
};

struct Floats8 {
    using Ints = Ints8;
    static constexpr int LANES = 8;
    /// Loops over vectors unroll: the lanes are one instruction each.
    static constexpr bool UNROLLED = true;
    __m256 v;
    static Floats8 broadcast(float value) { return {_mm256_set1_ps(value)}; }
    static Floats8 load(const float* aligned) { return {_mm256_load_ps(aligned)}; }
    static Floats8 loadUnaligned(const float* values) { return {_mm256_loadu_ps(values)}; }
    /// The next 8 / CHANNELS mono samples, each repeated across the CHANNELS channels of its frame.
    template <int CHANNELS>
    static Floats8 loadWidened(const float* samples)
    {
        static_assert(CHANNELS == 2 || CHANNELS == 4 || CHANNELS == 8);
        if constexpr (CHANNELS == 2) {
            const __m256 low = _mm256_castps128_ps256(_mm_loadu_ps(samples));
            return {_mm256_permutevar8x32_ps(low, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3))};
        } else if constexpr (CHANNELS == 4) {
            const __m256 low = _mm256_castps128_ps256(_mm_castsi128_ps(_mm_loadu_si64(samples)));
            return {_mm256_permutevar8x32_ps(low, _mm256_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1))};
        } else {
            return {_mm256_broadcast_ss(samples)};
        }
    }
};

struct Ints4 {
    __m128i v;
    static Ints4 broadcast(std::int32_t value) { return {_mm_set1_epi32(value)}; }
};

struct Floats4 {
    using Ints = Ints4;
    static constexpr int LANES = 4;
    static constexpr bool UNROLLED = true;
    __m128 v;
    static Floats4 broadcast(float value) { return {_mm_set1_ps(value)}; }
    static Floats4 load(const float* aligned) { return {_mm_load_ps(aligned)}; }
    static Floats4 loadUnaligned(const float* values) { return {_mm_loadu_ps(values)}; }
};

inline void store(float* aligned, Floats8 x) { _mm256_store_ps(aligned, x.v); }
inline void storeUnaligned(float* target, Floats8 x) { _mm256_storeu_ps(target, x.v); }
inline void storeUnaligned(std::int32_t* target, Ints8 x) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(target), x.v); }
inline void store(float* aligned, Floats4 x) { _mm_store_ps(aligned, x.v); }
inline void storeUnaligned(float* target, Floats4 x) { _mm_storeu_ps(target, x.v); }

/// Eight frames of interleaved stereo (16 floats, unaligned) as their lefts and their rights, in frame order.
inline void loadDeinterleaved(const float* frames, Floats8& left, Floats8& right)
{
    const __m256 first = _mm256_loadu_ps(frames);
    const __m256 second = _mm256_loadu_ps(frames + 8);
    // Within each 128-bit lane the shuffles take frames 0, 1, 4, 5 and 2, 3, 6, 7; the permutes restore the order.
    left.v = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0))), _MM_SHUFFLE(3, 1, 2, 0)));
    right.v = _mm256_castpd_ps(_mm256_permute4x64_pd(
        _mm256_castps_pd(_mm256_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1))), _MM_SHUFFLE(3, 1, 2, 0)));
}
/// Eight frames of interleaved stereo (16 floats, unaligned) as the even frames and the odd frames, each still
/// interleaved and in order: frames move as 64-bit pairs, and the permutes restore the order.
inline void loadDeinterleavedFrames(const float* frames, Floats8& even, Floats8& odd)
{
    const __m256d first = _mm256_castps_pd(_mm256_loadu_ps(frames));
    const __m256d second = _mm256_castps_pd(_mm256_loadu_ps(frames + 8));
    even.v = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_unpacklo_pd(first, second), _MM_SHUFFLE(3, 1, 2, 0)));
    odd.v = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_unpackhi_pd(first, second), _MM_SHUFFLE(3, 1, 2, 0)));
}
/// The inverse: eight lefts and rights stored as 16 floats of interleaved stereo (unaligned).
inline void storeInterleaved(float* frames, Floats8 left, Floats8 right)
{
    const __m256 low = _mm256_unpacklo_ps(left.v, right.v);
    const __m256 high = _mm256_unpackhi_ps(left.v, right.v);
    _mm256_storeu_ps(frames, _mm256_permute2f128_ps(low, high, 0x20));
    _mm256_storeu_ps(frames + 8, _mm256_permute2f128_ps(low, high, 0x31));
}

inline Floats8 add(Floats8 a, Floats8 b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Floats8 sub(Floats8 a, Floats8 b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline Floats8 mul(Floats8 a, Floats8 b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline Floats8 div(Floats8 a, Floats8 b) { return {_mm256_div_ps(a.v, b.v)}; }
inline Floats8 sqrt(Floats8 a) { return {_mm256_sqrt_ps(a.v)}; }
/// a < b ? a : b, so b when either is NaN; max likewise.
inline Floats8 min(Floats8 a, Floats8 b) { return {_mm256_min_ps(a.v, b.v)}; }
inline Floats8 max(Floats8 a, Floats8 b) { return {_mm256_max_ps(a.v, b.v)}; }
/// a × b + c, a × b − c and c − a × b, each rounded once.
inline Floats8 fmadd(Floats8 a, Floats8 b, Floats8 c) { return {_mm256_fmadd_ps(a.v, b.v, c.v)}; }
inline Floats8 fmsub(Floats8 a, Floats8 b, Floats8 c) { return {_mm256_fmsub_ps(a.v, b.v, c.v)}; }
inline Floats8 fnmadd(Floats8 a, Floats8 b, Floats8 c) { return {_mm256_fnmadd_ps(a.v, b.v, c.v)}; }
/// All bits of a lane set where a > b, ordered (false with a NaN).
inline Floats8 greaterThan(Floats8 a, Floats8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ)}; }
inline Floats8 equal(Floats8 a, Floats8 b) { return {_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ)}; }
/// Per lane: the sign bit of mask chooses whenSet.
inline Floats8 select(Floats8 mask, Floats8 whenSet, Floats8 whenClear)
{
    return {_mm256_blendv_ps(whenClear.v, whenSet.v, mask.v)};
}
inline Floats8 select(Ints8 mask, Floats8 whenSet, Floats8 whenClear)
{
    return {_mm256_blendv_ps(whenClear.v, whenSet.v, _mm256_castsi256_ps(mask.v))};
}
inline Ints8 bitsOf(Floats8 a) { return {_mm256_castps_si256(a.v)}; }
inline Floats8 floatsOf(Ints8 a) { return {_mm256_castsi256_ps(a.v)}; }
inline Floats8 convert(Ints8 a) { return {_mm256_cvtepi32_ps(a.v)}; }
/// Rounded toward −∞; exact.
inline Floats8 floor(Floats8 a) { return {_mm256_floor_ps(a.v)}; }
/// Rounded toward +∞; exact.
inline Floats8 ceil(Floats8 a) { return {_mm256_ceil_ps(a.v)}; }
/// Rounded toward 0; NaN and values outside the int32 range give INT32_MIN.
inline Ints8 truncate(Floats8 a) { return {_mm256_cvttps_epi32(a.v)}; }
/// The 8 vectors as the columns of their 8 × 8 matrix: lane j of rows[i] becomes lane i of rows[j].
inline void transpose(Floats8* rows)
{
    const __m256 t0 = _mm256_unpacklo_ps(rows[0].v, rows[1].v);
    const __m256 t1 = _mm256_unpackhi_ps(rows[0].v, rows[1].v);
    const __m256 t2 = _mm256_unpacklo_ps(rows[2].v, rows[3].v);
    const __m256 t3 = _mm256_unpackhi_ps(rows[2].v, rows[3].v);
    const __m256 t4 = _mm256_unpacklo_ps(rows[4].v, rows[5].v);
    const __m256 t5 = _mm256_unpackhi_ps(rows[4].v, rows[5].v);
    const __m256 t6 = _mm256_unpacklo_ps(rows[6].v, rows[7].v);
    const __m256 t7 = _mm256_unpackhi_ps(rows[6].v, rows[7].v);
    const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
    const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
    const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
    rows[0].v = _mm256_permute2f128_ps(u0, u4, 0x20);
    rows[1].v = _mm256_permute2f128_ps(u1, u5, 0x20);
    rows[2].v = _mm256_permute2f128_ps(u2, u6, 0x20);
    rows[3].v = _mm256_permute2f128_ps(u3, u7, 0x20);
    rows[4].v = _mm256_permute2f128_ps(u0, u4, 0x31);
    rows[5].v = _mm256_permute2f128_ps(u1, u5, 0x31);
    rows[6].v = _mm256_permute2f128_ps(u2, u6, 0x31);
    rows[7].v = _mm256_permute2f128_ps(u3, u7, 0x31);
}
/// ((a0 + a4) + (a2 + a6)) + ((a1 + a5) + (a3 + a7)).
inline float horizontalSum(Floats8 a)
{
    const __m128 half = _mm_add_ps(_mm256_castps256_ps128(a.v), _mm256_extractf128_ps(a.v, 1));
    const __m128 pairs = _mm_add_ps(half, _mm_movehl_ps(half, half));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_movehdup_ps(pairs)));
}

inline Ints8 bitAnd(Ints8 a, Ints8 b) { return {_mm256_and_si256(a.v, b.v)}; }
inline Ints8 bitOr(Ints8 a, Ints8 b) { return {_mm256_or_si256(a.v, b.v)}; }
inline Ints8 add(Ints8 a, Ints8 b) { return {_mm256_add_epi32(a.v, b.v)}; }
inline Ints8 sub(Ints8 a, Ints8 b) { return {_mm256_sub_epi32(a.v, b.v)}; }
/// The low 32 bits of the product.
inline Ints8 mulLow(Ints8 a, Ints8 b) { return {_mm256_mullo_epi32(a.v, b.v)}; }
inline Ints8 min(Ints8 a, Ints8 b) { return {_mm256_min_epi32(a.v, b.v)}; }
inline Ints8 max(Ints8 a, Ints8 b) { return {_mm256_max_epi32(a.v, b.v)}; }
/// Each lane shifted right (logically) by its own count; counts above 31 give 0.
inline Ints8 shiftRight(Ints8 a, Ints8 counts) { return {_mm256_srlv_epi32(a.v, counts.v)}; }
inline Ints8 abs(Ints8 a) { return {_mm256_abs_epi32(a.v)}; }
template <int BITS>
Ints8 shiftLeft(Ints8 a)
{
    return {_mm256_slli_epi32(a.v, BITS)};
}
/// Logical: zeros shift in.
template <int BITS>
Ints8 shiftRight(Ints8 a)
{
    return {_mm256_srli_epi32(a.v, BITS)};
}
inline Ints8 greaterThan(Ints8 a, Ints8 b) { return {_mm256_cmpgt_epi32(a.v, b.v)}; }
inline Ints8 equal(Ints8 a, Ints8 b) { return {_mm256_cmpeq_epi32(a.v, b.v)}; }
inline Ints8 select(Ints8 mask, Ints8 whenSet, Ints8 whenClear)
{
    return {_mm256_blendv_epi8(whenClear.v, whenSet.v, mask.v)};
}

inline Floats4 add(Floats4 a, Floats4 b) { return {_mm_add_ps(a.v, b.v)}; }
inline Floats4 sub(Floats4 a, Floats4 b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Floats4 mul(Floats4 a, Floats4 b) { return {_mm_mul_ps(a.v, b.v)}; }
inline Floats4 div(Floats4 a, Floats4 b) { return {_mm_div_ps(a.v, b.v)}; }
inline Floats4 min(Floats4 a, Floats4 b) { return {_mm_min_ps(a.v, b.v)}; }
inline Floats4 max(Floats4 a, Floats4 b) { return {_mm_max_ps(a.v, b.v)}; }
inline Floats4 fmadd(Floats4 a, Floats4 b, Floats4 c) { return {_mm_fmadd_ps(a.v, b.v, c.v)}; }
inline Floats4 fnmadd(Floats4 a, Floats4 b, Floats4 c) { return {_mm_fnmadd_ps(a.v, b.v, c.v)}; }
inline Floats4 select(Ints4 mask, Floats4 whenSet, Floats4 whenClear)
{
    return {_mm_blendv_ps(whenClear.v, whenSet.v, _mm_castsi128_ps(mask.v))};
}
/// {a0, a1, b0, b1} and {a2, a3, b2, b3}: halves moved between lanes in registers.
inline Floats4 joinLowHalves(Floats4 a, Floats4 b) { return {_mm_movelh_ps(a.v, b.v)}; }
inline Floats4 joinHighHalves(Floats4 a, Floats4 b) { return {_mm_movehl_ps(b.v, a.v)}; }
inline Ints4 bitsOf(Floats4 a) { return {_mm_castps_si128(a.v)}; }
inline Floats4 floatsOf(Ints4 a) { return {_mm_castsi128_ps(a.v)}; }

inline Ints4 bitAnd(Ints4 a, Ints4 b) { return {_mm_and_si128(a.v, b.v)}; }
inline Ints4 bitOr(Ints4 a, Ints4 b) { return {_mm_or_si128(a.v, b.v)}; }
inline Ints4 add(Ints4 a, Ints4 b) { return {_mm_add_epi32(a.v, b.v)}; }
inline Ints4 sub(Ints4 a, Ints4 b) { return {_mm_sub_epi32(a.v, b.v)}; }
inline Ints4 mulLow(Ints4 a, Ints4 b) { return {_mm_mullo_epi32(a.v, b.v)}; }
inline Ints4 abs(Ints4 a) { return {_mm_abs_epi32(a.v)}; }
template <int BITS>
Ints4 shiftLeft(Ints4 a)
{
    return {_mm_slli_epi32(a.v, BITS)};
}
template <int BITS>
Ints4 shiftRight(Ints4 a)
{
    return {_mm_srli_epi32(a.v, BITS)};
}
inline Ints4 greaterThan(Ints4 a, Ints4 b) { return {_mm_cmpgt_epi32(a.v, b.v)}; }
inline Ints4 equal(Ints4 a, Ints4 b) { return {_mm_cmpeq_epi32(a.v, b.v)}; }
inline Ints4 select(Ints4 mask, Ints4 whenSet, Ints4 whenClear)
{
    return {_mm_blendv_epi8(whenClear.v, whenSet.v, mask.v)};
}

} // namespace
} // namespace ipp::simd::avx2
