#include "engine/processors/LadderFilterProcessor.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/Context.h"

#include "platform/ipp/IppMath.h"

#include <algorithm>
#include <cstring>

namespace engine {

namespace {

constexpr float SEMITONE_LOG = 0.0577622652f;                 // ln 2 / 12
constexpr float HIGHEST_PITCH_LOG = 9.24196243f;               // the same factor times 160 semitones
constexpr float PITCH_ZERO_LOG = 2.10117841f;                  // ln 8.1757989 Hz
constexpr float MINUS_TWO_PI = -6.28318548f;
constexpr float LOWEST_EXPONENT = -1.17495573f;                // 2π × 0.187: the cutoff stays below 0.187 × rate
constexpr float RESONANCE_SCALE = 2.15f;
constexpr float STABILITY = 0.5f;

// A fresh result: constant zero, so that it turns per-frame only where an operand is.
void clear(AudioBuffer& buffer) noexcept
{
    std::memset(buffer.getSamples(), 0, AudioBuffer::VECTOR_FLOATS * sizeof(float));
    buffer.setStride(0);
}

// In place over the frames the buffer holds, or its one vector when constant (never fewer than 8 values).
void exponential(AudioBuffer& buffer, std::uint32_t frames) noexcept
{
    const std::uint32_t count = buffer.isConstant() ? AudioBuffer::VECTOR_FLOATS
                                                    : std::max(AudioBuffer::VECTOR_FLOATS, frames);
    ippsExp_32f_A11(buffer.getSamples(), buffer.getSamples(), static_cast<int>(count));
}

} // namespace

void LadderFilterProcessor::computeCoefficients(const Context* context, AudioBuffer& g, AudioBuffer& k,
                                                AudioBuffer& a, const AudioBuffer& pitch,
                                                const AudioBuffer& resonance) noexcept
{
    const std::uint32_t frames = context->blockFrames;
    clear(g);
    clear(k);
    clear(a);
    g.multiplyTo(pitch, SEMITONE_LOG, frames);
    g.min(HIGHEST_PITCH_LOG, frames);
    g.add(PITCH_ZERO_LOG, frames);
    exponential(g, frames);
    g.multiply(static_cast<float>(static_cast<double>(MINUS_TWO_PI) * context->inverseSampleRate), frames);
    g.clamp(LOWEST_EXPONENT, 0.0f, frames);
    exponential(g, frames);
    g.subtractFromTo(g, 1.0f, frames);

    a.powerOfTo(g, 4, frames);
    a.reciprocal(frames);
    a.multiply(STABILITY, frames);
    k.multiplyTo(resonance, RESONANCE_SCALE, frames);
    k.clamp(0.0f, RESONANCE_SCALE, frames);
    k.min(a, frames);
    a.subtractFromTo(k, 3.0f, frames);
    a.reciprocal(frames);
    a.multiply(3.0f, frames);
}

} // namespace engine
