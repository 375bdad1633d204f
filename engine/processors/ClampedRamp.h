// engine/processors/ClampedRamp.h — four frames of a gain or fade ramp at a time, for the ramps that move a
// value by a fixed step per frame and clamp it to [0, 1]. Once clamped a value stays at its bound while the step
// points past it, so the running sum may go on unclamped: the frames depend on each other through one addition,
// and the values equal those of a loop that clamps frame by frame.
#pragma once

#include <xmmintrin.h>

namespace engine {

/// The next four values of the ramp, clamped (a NaN as 0); the sum moves on by four steps, one after another.
inline __m128 nextFourClamped(float& sum, float step) noexcept
{
    const float s1 = sum + step;
    const float s2 = s1 + step;
    const float s3 = s2 + step;
    sum = s3 + step;
    const __m128 sums = _mm_setr_ps(s1, s2, s3, sum);
    return _mm_and_ps(_mm_min_ps(sums, _mm_set1_ps(1.0f)), _mm_cmpgt_ps(sums, _mm_setzero_ps()));
}

/// The value of a frame alone, as nextFourClamped gives it.
inline float clamped(float sum) noexcept
{
    return sum > 1.0f ? 1.0f : (sum > 0.0f ? sum : 0.0f);
}

/// The last of four values.
inline float lastOf(__m128 values) noexcept
{
    return _mm_cvtss_f32(_mm_shuffle_ps(values, values, _MM_SHUFFLE(3, 3, 3, 3)));
}

} // namespace engine
