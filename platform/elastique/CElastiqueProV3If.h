// platform/elastique/CElastiqueProV3If.h — the time-stretch kit's instance interface, one instance per stream of
// one or two channels, in four types (0 pro, 1 standard, 2 eco, 3 solo). On Linux it runs over Rubber Band's
// real-time stretcher, single-threaded, one option set per type. An instance is pulled, not pushed: the caller
// asks framesNeeded(n), supplies exactly that many input frames to process, and gets n output frames back once
// the stretcher has them. Instances are made and destroyed off the audio thread; one thread at a time uses one.
#pragma once

#include <cstdint>

namespace platform {

class CElastiqueProV3If {
public:
    /// The smallest stretch × pitch an instance is made for, by default.
    static constexpr float MIN_COMBINED_FACTOR = 0.115f;

    /// A new instance for calls of at most maxFramesPerCall output frames, channels (1 or 2), type (0..3) and
    /// sampleRate; null for a value outside those ranges or when the stretcher cannot be made. Allocates.
    static CElastiqueProV3If* create(std::int32_t maxFramesPerCall, std::int32_t channels, std::int32_t type,
                                     float sampleRate, float minCombinedFactor = MIN_COMBINED_FACTOR);
    /// Frees instance (null: nothing).
    static void destroy(CElastiqueProV3If* instance) noexcept;

    virtual ~CElastiqueProV3If() = default;

    /// Takes inputFrames frames of each channel (the count framesNeeded gave) and writes the output frames asked
    /// for last into output. 0 when output holds them; non-zero when no output is ready (start-up, or an input
    /// count that is not the one asked for), output then left alone. Allocates nothing.
    virtual std::int32_t process(const float* const* input, std::int32_t inputFrames, float* const* output) = 0;
    /// The input frames to supply to the next process for outputFrames (at most the maximum per call) frames.
    virtual std::int32_t framesNeeded(std::int32_t outputFrames) = 0;
    /// stretch: output frames per input frame; pitch: frequency ratio, adjusted in place so that stretch × pitch
    /// stays within the instance's range. fast: accepted for the interface, no effect here.
    virtual void setStretchPitch(float stretch, float& pitch, bool fast) = 0;
    /// The spectral envelope's (formant) frequency ratio; 1 keeps the formants where they are.
    virtual void setEnvelopeFactor(float factor) = 0;
    /// The spectral envelope's order; only the pro type keeps it.
    virtual void setEnvelopeOrder(std::int32_t order) = 0;
    /// Clears the stretcher, the output waiting and the consumed count.
    virtual void reset() = 0;
    /// Selects the processing mode; 0 is the only one. Called once after create.
    virtual void initialMode(std::int32_t mode) = 0;
    /// Input frames consumed since create or the last reset: the source frame that the output given so far has
    /// reached (output frames over their stretch), not counting the input taken ahead for the stretcher's window.
    virtual std::int64_t inputConsumed() const = 0;
    /// hold: the caller has set the largest stretch it uses in place of one beyond it; that stretch stands until
    /// the next setStretchPitch. fade: accepted, no effect here.
    virtual void hold(bool hold, bool fade) = 0;
};

} // namespace platform
