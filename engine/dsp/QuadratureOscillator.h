// engine/dsp/QuadratureOscillator.h — a complex rotator for one or two channels: each frame it turns its phase
// by the rotation and multiplies the input by the cosine and the sine of the new phase (the frequency shifter's
// two quadrature paths). The rotation runs in double precision with fused multiply-adds, so its amplitude and
// phase stay within float precision over minutes without renormalising. Audio thread; never allocates.
#pragma once

#include <cstdint>

namespace engine {

class AudioBuffer;

class QuadratureOscillator {
public:
    /// Turns by angle radians per frame (2π × frequency / sample rate) on both channels.
    void setRotation(double angle) noexcept;
    /// Turns channel (0 or 1; another is ignored) by its own angle per frame.
    void setRotation(std::uint32_t channel, double angle) noexcept;
    /// Puts both channels at the phase angle (radians).
    void setPhase(double angle) noexcept;
    /// Puts both channels' phasor at (cosine, sine) as given, unnormalised.
    void setPhasor(double cosine, double sine) noexcept;
    /// Scales each channel's phasor back to magnitude 1, so rounding cannot drift it over a long run; a phasor
    /// of magnitude 0 or not finite restarts at phase 0.
    void normalise() noexcept;

    /// cosOut = in × cosine and sinOut = in × sine, over cosOut's channel count (1 or 2; any other count ends
    /// the process with "Unreachable"); in is read with its own stride, so a constant input repeats.
    void process(const AudioBuffer& in, AudioBuffer& cosOut, AudioBuffer& sinOut, std::uint32_t frames) noexcept;
    /// a ×= cosine and b ×= sine, over a's channel count (1 or 2, as above).
    void processInPlace(AudioBuffer& a, AudioBuffer& b, std::uint32_t frames) noexcept;

private:
    template <std::uint32_t CHANNELS>
    void rotate(const AudioBuffer& cosIn, const AudioBuffer& sinIn, AudioBuffer& cosOut, AudioBuffer& sinOut,
                std::uint32_t frames) noexcept;

    double mCos[2] = {1.0, 1.0};
    double mSin[2] = {0.0, 0.0};
    double mRotationCos[2] = {1.0, 1.0};
    double mRotationSin[2] = {0.0, 0.0};
};

} // namespace engine
