/*
 * Low-passes interleaved stereo in place by running two chains of recursive sections per channel
 * and averaging them. The constructor spreads the coefficients over four lanes; process loads the
 * saved history into registers, takes each frame through all sections in order, and stores the
 * history again at the end. Successive calls therefore continue one stream, and one instance
 * serves one stream.
 */
#include "engine/dsp/FrequencyShifterFilter.h"

#include "engine/dsp/AudioBuffer.h"

#include "base/core/Assert.h"

#include <immintrin.h>

namespace engine {

// Every coefficient lies between 0 and 1; a section feeds back its output of two frames ago times
// minus this value, so a magnitude below 1 is what lets its response die away.
const float FrequencyShifterFilter::CHAIN_A[STAGES] = {0.03668150305747986f, 0.2746317684650421f,
                                                       0.5610989928245544f,  0.7697418332099915f,
                                                       0.8922607898712158f,  0.9620945453643799f};
const float FrequencyShifterFilter::CHAIN_B[STAGES] = {0.13654762506484985f, 0.4231386184692383f,
                                                       0.6775400638580322f,  0.839889645576477f,
                                                       0.9315419793128967f,  0.9878163933753967f};

FrequencyShifterFilter::FrequencyShifterFilter() noexcept
{
    for (std::uint32_t stage = 0; stage < STAGES; ++stage) {
        mCoefficients[stage][0] = mCoefficients[stage][2] = CHAIN_A[stage];
        mCoefficients[stage][1] = mCoefficients[stage][3] = CHAIN_B[stage];
    }
}

void FrequencyShifterFilter::process(AudioBuffer& buffer, std::uint32_t frames) noexcept
{
    if (buffer.isConstant()) {
        return;
    }
    BASE_ASSERT(buffer.getChannelCount() == 2, "the half-band filter is stereo");
    // Repeats the asserted condition so that, where execution continues past the assertion, the
    // two-float frame access below is still not reached.
    if (buffer.getChannelCount() != 2) {
        return;
    }
    __m128 coefficients[STAGES];
    __m128 outputs1[STAGES];
    __m128 outputs2[STAGES];
#pragma GCC unroll 6
    for (std::uint32_t stage = 0; stage < STAGES; ++stage) {
        coefficients[stage] = _mm_load_ps(mCoefficients[stage]);
        outputs1[stage] = _mm_load_ps(mOutputs[stage][0]);
        outputs2[stage] = _mm_load_ps(mOutputs[stage][1]);
    }
    __m128 inputs1 = _mm_load_ps(mInputs[0]);
    __m128 inputs2 = _mm_load_ps(mInputs[1]);
    __m128 previous = _mm_load_ps(mPreviousFrame);
    const __m128 half = _mm_set1_ps(0.5f);
    float* samples = buffer.getSamples();
    for (std::uint32_t frame = 0; frame < frames; ++frame) {
        // {left, left, right, right}: each channel feeds its two chains.
        const __m128 pair = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(samples + 2 * frame)));
        const __m128 input = _mm_unpacklo_ps(pair, pair);
        __m128 stageInput = input;
        __m128 stageInput2 = inputs2;
#pragma GCC unroll 6
        for (std::uint32_t stage = 0; stage < STAGES; ++stage) {
            // From zero state, an input of 1 followed by zeros gives the first lane's first
            // section 0.0367, then 0, then 0.0367 × (0 - 0.0367) + 1, about 0.9987.
            const __m128 output = _mm_add_ps(
                _mm_mul_ps(coefficients[stage], _mm_sub_ps(stageInput, outputs2[stage])), stageInput2);
            // This section's output two frames back is the next section's input two frames back.
            stageInput2 = outputs2[stage];
            // The history moves on only after the old value has been used and passed to the next
            // section.
            outputs2[stage] = outputs1[stage];
            outputs1[stage] = output;
            stageInput = output;
        }
        inputs2 = inputs1;
        inputs1 = input;
        // Chain A of this frame plus chain B of the previous one, in lanes 0 (left) and 2 (right).
        const __m128 delayedB = _mm_shuffle_ps(previous, previous, _MM_SHUFFLE(3, 3, 1, 1));
        // Each section has gain 1 at DC, so halving the sum of two chains keeps DC at 1. Lanes 1
        // and 3 hold nothing that is used.
        const __m128 sum = _mm_mul_ps(_mm_add_ps(stageInput, delayedB), half);
        // Gathers lanes 0 and 2 into the low half and writes just this frame's two floats.
        _mm_storel_pi(reinterpret_cast<__m64*>(samples + 2 * frame), _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(2, 0, 2, 0)));
        previous = stageInput;
    }
#pragma GCC unroll 6
    for (std::uint32_t stage = 0; stage < STAGES; ++stage) {
        _mm_store_ps(mOutputs[stage][0], outputs1[stage]);
        _mm_store_ps(mOutputs[stage][1], outputs2[stage]);
    }
    _mm_store_ps(mInputs[0], inputs1);
    _mm_store_ps(mInputs[1], inputs2);
    _mm_store_ps(mPreviousFrame, previous);
}

} // namespace engine
