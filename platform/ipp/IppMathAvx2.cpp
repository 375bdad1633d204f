// The AVX2 and FMA build of the array math; the only unit of the layer compiled with -mavx2 -mfma.
#include "platform/ipp/simd/Avx2.h"

#include "platform/ipp/internal/Cosine.h"
#include "platform/ipp/internal/MathUnitOf.h"

#include <immintrin.h>

namespace {

namespace cosine = ipp::internal::cosine;

/// Four cosines with the operations of cosine::cosineOf, lane for lane.
__m256d cosines4(__m256d x) noexcept
{
    // k is the multiple of π/2 nearest to x. For x = 3, 3 · 2/π + 0.5 is about 2.41, so k = 2 and
    // r = 3 − π, about −0.1416. Quadrant 2 then gives −cos r, about −0.98999.
    const __m256d k = _mm256_floor_pd(_mm256_fmadd_pd(x, _mm256_set1_pd(cosine::TWO_OVER_PI), _mm256_set1_pd(0.5)));
    const __m256d minusK = _mm256_sub_pd(_mm256_setzero_pd(), k);
    // The largest part goes first, since it cancels most of x; the two smaller parts then correct
    // the remainder.
    __m256d r = _mm256_fmadd_pd(minusK, _mm256_set1_pd(cosine::PI_OVER_2_HIGH), x);
    r = _mm256_fmadd_pd(minusK, _mm256_set1_pd(cosine::PI_OVER_2_MIDDLE), r);
    r = _mm256_fmadd_pd(minusK, _mm256_set1_pd(cosine::PI_OVER_2_LOW), r);
    const __m256d z = _mm256_mul_pd(r, r);
    __m256d c = _mm256_set1_pd(cosine::COS_TERMS[0]);
    __m256d s = _mm256_set1_pd(cosine::SIN_TERMS[0]);
    // Horner's scheme evaluates both series for all lanes, because neighbouring lanes may need
    // different ones.
    for (int i = 1; i < 9; ++i) {
        c = _mm256_fmadd_pd(c, z, _mm256_set1_pd(cosine::COS_TERMS[i]));
        s = _mm256_fmadd_pd(s, z, _mm256_set1_pd(cosine::SIN_TERMS[i]));
    }
    s = _mm256_mul_pd(r, s);
    // k − 4 · floor(k / 4) stays within 0 to 3 for negative k too: k = −1 gives 3.
    const __m256d quadrant = _mm256_fmadd_pd(
        _mm256_set1_pd(-4.0), _mm256_floor_pd(_mm256_mul_pd(k, _mm256_set1_pd(0.25))), k);
    const __m256d even = _mm256_or_pd(_mm256_cmp_pd(quadrant, _mm256_setzero_pd(), _CMP_EQ_OQ),
                                      _mm256_cmp_pd(quadrant, _mm256_set1_pd(2.0), _CMP_EQ_OQ));
    const __m256d negative = _mm256_or_pd(_mm256_cmp_pd(quadrant, _mm256_set1_pd(1.0), _CMP_EQ_OQ),
                                          _mm256_cmp_pd(quadrant, _mm256_set1_pd(2.0), _CMP_EQ_OQ));
    // blendv takes its second operand where the mask is set, so quadrants 0 and 2 get the cosine
    // series.
    const __m256d value = _mm256_blendv_pd(s, c, even);
    return _mm256_blendv_pd(value, _mm256_sub_pd(_mm256_setzero_pd(), value), negative);
}

void avx2Cosines(const double* source, double* target, std::size_t count) noexcept
{
    const __m256d limit = _mm256_set1_pd(cosine::REDUCED_LIMIT);
    // Every bit but the sign, so the AND below yields the absolute value.
    const __m256d magnitude = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    std::size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m256d x = _mm256_loadu_pd(source + i);
        // A lane beyond the reduction's range (or NaN) sends the four to the one-value path, which hands it to
        // std::cos.
        const __m256d inRange = _mm256_cmp_pd(_mm256_and_pd(x, magnitude), limit, _CMP_LE_OQ);
        // The ordered comparison is false for NaN, so such a lane clears its bit and the mask is
        // not 0xF.
        if (_mm256_movemask_pd(inRange) != 0xF) {
            for (std::size_t j = i; j < i + 4; ++j) {
                target[j] = cosine::cosineOf(source[j]);
            }
            continue;
        }
        _mm256_storeu_pd(target + i, cosines4(x));
    }
    // The last one to three values: a count of 10 leaves two after two groups of four.
    for (; i < count; ++i) {
        target[i] = cosine::cosineOf(source[i]);
    }
}

} // namespace

// Built at compile time, so this unit runs no AVX2 code at program start, before the processor has
// been checked. The qualified name also lets the initialiser find mathUnitOf and simd in
// ipp::internal and its enclosing namespace.
constinit const ipp::internal::MathUnit ipp::internal::AVX2_MATH = mathUnitOf<simd::avx2::Floats8>(&avx2Cosines);
