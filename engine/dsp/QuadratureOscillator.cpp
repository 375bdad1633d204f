/*
 * Keeps a phasor for each of two channels, held as a cosine and sine pair, with the rotation it
 * makes per frame. The two block methods pick the channel count at run time and share one
 * template, which hands each channel to a dispatched kernel. Setting a rotation leaves the phasor
 * alone, so a new frequency carries on from the current phase without a jump. Nothing here calls
 * normalise, so when to do so is up to the caller.
 */
#include "engine/dsp/QuadratureOscillator.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/VectorKernels.h"

#include "base/core/Assert.h"

#include <cmath>

namespace engine {

void QuadratureOscillator::setRotation(double angle) noexcept
{
    mRotationCos[0] = mRotationCos[1] = std::cos(angle);
    mRotationSin[0] = mRotationSin[1] = std::sin(angle);
}

void QuadratureOscillator::setRotation(std::uint32_t channel, double angle) noexcept
{
    if (channel < 2) {
        mRotationCos[channel] = std::cos(angle);
        mRotationSin[channel] = std::sin(angle);
    }
}

void QuadratureOscillator::setPhase(double angle) noexcept
{
    setPhasor(std::cos(angle), std::sin(angle));
}

// A magnitude other than 1 acts as a gain on both outputs until normalise divides it out: (3, 4)
// has magnitude 5 and becomes (0.6, 0.8).
void QuadratureOscillator::setPhasor(double cosine, double sine) noexcept
{
    mCos[0] = mCos[1] = cosine;
    mSin[0] = mSin[1] = sine;
}

void QuadratureOscillator::normalise() noexcept
{
    for (std::uint32_t channel = 0; channel < 2; ++channel) {
        const double magnitude = std::sqrt(mCos[channel] * mCos[channel] + mSin[channel] * mSin[channel]);
        // A NaN fails the comparison and an infinity the finite test, so either restarts the
        // channel instead of spreading into its phasor through the division.
        if (magnitude > 0.0 && std::isfinite(magnitude)) {
            mCos[channel] /= magnitude;
            mSin[channel] /= magnitude;
        } else {
            mCos[channel] = 1.0;
            mSin[channel] = 0.0;
        }
    }
}

// Each channel's phasor turns in a kernel of the dispatch table: its fused multiply-adds are one instruction each
// where the processor has FMA, and the same bits from the math library where it has not.
template <std::uint32_t CHANNELS>
void QuadratureOscillator::rotate(const AudioBuffer& cosIn, const AudioBuffer& sinIn, AudioBuffer& cosOut,
                                  AudioBuffer& sinOut, std::uint32_t frames) noexcept
{
    const float* cosSource = cosIn.getSamples();
    const float* sinSource = sinIn.getSamples();
    const auto cosStride = static_cast<std::uint32_t>(cosIn.getStride());
    const auto sinStride = static_cast<std::uint32_t>(sinIn.getStride());
    float* cosTarget = cosOut.getSamples();
    float* sinTarget = sinOut.getSamples();
    for (std::uint32_t channel = 0; channel < CHANNELS; ++channel) {
        // A constant input is read from a copy: in place, the first frame written overwrites it.
        const float cosConstant = cosSource[channel];
        const float sinConstant = sinSource[channel];
        // Interleaved input starts at the channel's own offset: with stride 2, channel 1 reads
        // samples 1, 3, 5.
        const float* cosRead = cosStride == 0 ? &cosConstant : cosSource + channel;
        const float* sinRead = sinStride == 0 ? &sinConstant : sinSource + channel;
        rotatePhasor({cosRead, cosStride, sinRead, sinStride, cosTarget + channel, sinTarget + channel, CHANNELS},
                     mCos[channel], mSin[channel], mRotationCos[channel], mRotationSin[channel], frames);
    }
    // In place these are the input buffers too, so their strides may change only after they were
    // read above; a constant input leaves here with one value per frame.
    cosOut.setStride(CHANNELS);
    sinOut.setStride(CHANNELS);
}

void QuadratureOscillator::process(const AudioBuffer& in, AudioBuffer& cosOut, AudioBuffer& sinOut,
                                   std::uint32_t frames) noexcept
{
    switch (cosOut.getChannelCount()) {
    case 1: rotate<1>(in, in, cosOut, sinOut, frames); return;
    case 2: rotate<2>(in, in, cosOut, sinOut, frames); return;
    default: base::core::reportAbort("Unreachable", __FILE__, __LINE__);
    }
}

void QuadratureOscillator::processInPlace(AudioBuffer& a, AudioBuffer& b, std::uint32_t frames) noexcept
{
    switch (a.getChannelCount()) {
    case 1: rotate<1>(a, b, a, b, frames); return;
    case 2: rotate<2>(a, b, a, b, frames); return;
    default: base::core::reportAbort("Unreachable", __FILE__, __LINE__);
    }
}

} // namespace engine
