/*
 * Runs a cascade of first-order allpass sections over four lanes at once, each section feeding the
 * next. Every section remembers its last input and output per lane, so calls must follow the
 * stream in order, with reset between unrelated streams.
 */
#include "engine/sampling/HalfbandDecimator.h"

#include <immintrin.h>

namespace kst::core {

namespace {

constexpr float COEFFICIENTS[HalfbandDecimator::SECTIONS][2] = {
    {0.0358327888f, 0.13409014f}, {0.272040129f, 0.42432487f}, {0.572057188f, 0.706292152f},
    {0.827124774f, 0.941503108f}};

} // namespace

HalfbandDecimator::HalfbandDecimator() noexcept : mSections{}
{
    for (std::int32_t s = 0; s < SECTIONS; ++s) {
        for (std::int32_t lane = 0; lane < 4; ++lane) {
            // lane / 2 gives lanes 0 and 1 the first coefficient and lanes 2 and 3 the second.
            mSections[s].coefficients[lane] = COEFFICIENTS[s][lane / 2];
        }
    }
}

void HalfbandDecimator::setSections(std::int32_t count, const float (*coefficients)[2]) noexcept
{
    // The clamp also bounds the reads: even for a count of 0, one coefficient pair must be there.
    mSectionCount = count < 1 ? 1 : count > MAX_SECTIONS ? MAX_SECTIONS : count;
    for (std::int32_t s = 0; s < mSectionCount; ++s) {
        for (std::int32_t lane = 0; lane < 4; ++lane) {
            mSections[s].coefficients[lane] = coefficients[s][lane / 2];
        }
    }
    reset();
}

void HalfbandDecimator::reset() noexcept
{
    for (Section& section : mSections) {
        for (std::int32_t lane = 0; lane < 4; ++lane) {
            section.output[lane] = section.input[lane] = 0.0f;
        }
    }
}

void HalfbandDecimator::process(float lanes[4]) noexcept
{
    __m128 x = _mm_loadu_ps(lanes);
    for (std::int32_t s = 0; s < mSectionCount; ++s) {
        Section& section = mSections[s];
        const __m128 previousOutput = _mm_load_ps(section.output);
        // With c = 0.5 and zero state, inputs 1 then 0 give 0.5, then 0.5 × (0 − 0.5) + 1 = 0.75.
        const __m128 previousInput = _mm_load_ps(section.input);
        // y = c × (x − y_prev) + x_prev
        const __m128 y = _mm_add_ps(_mm_mul_ps(_mm_load_ps(section.coefficients), _mm_sub_ps(x, previousOutput)),
                                    previousInput);
        _mm_store_ps(section.input, x);
        _mm_store_ps(section.output, y);
        x = y;
    }
    _mm_storeu_ps(lanes, x);
}

} // namespace kst::core
