// engine/atoms/SuperOscillator.h — the band-limited oscillator of the classic oscillator atom: per voice a pulse,
// sawtooth or a mix of both with a sub-oscillator an octave down and hard sync, up to 16 unison voices spread
// over the stereo field. Each voice walks a cycle of four states; each state places one band-limited step (12
// taps of the shared windowed-sinc step table, positioned to 1/2^20 sample) into a ring of future samples, and a
// leaky integrator turns the steps into the wave. A second ring of DC steps takes the ramp's slope off again.
//
// Control inputs are the processor's audio buffers, borrowed for the block. One thread at a time: built on the
// document thread, then rendered on the thread that runs its processor; it never allocates after construction.
#pragma once

#include "engine/dsp/AlignedArray.h"
#include "engine/graph/AlignedClass.h"

#include "platform/libc/Rand.h"

#include <cstdint>

namespace engine {
class AudioBuffer;
}

namespace kst::common_atoms {

/// The pitch ratio of x semitones, 2^(x / 12), interpolated in the shared 512-entry table around entry 256.
float noteToPitch(float x) noexcept;
/// 2^(−x / 12), from the table of reciprocals.
float noteToPitchInverse(float x) noexcept;

/// Channel 0 of buffer at frame: its one value when constant, else its sample at frame, at most its last one.
float sampleAtFrame(const engine::AudioBuffer& buffer, std::uint32_t frame) noexcept;

/// Adds the step of one row of the step table to both rings at ring: tap k is row[k] + fraction × row[12 + k],
/// scaled by leftGain and rightGain. Four taps at a time; the rings need not be aligned, the row must be 16-byte.
void addStepTaps(float* left, float* right, const float* row, float fraction, float leftGain,
                 float rightGain) noexcept;

class oscillator : public engine::AlignedClass<64> {
protected:
    oscillator() = default;
    ~oscillator() = default;
};

/// Owns the three rings of a step-placing oscillator.
class oscillator_BLIT : public oscillator {
public:
    /// Ring positions: 64 that are played, then 12 of overhang for the taps of a step placed near the end.
    static constexpr std::uint32_t RING_POSITIONS = 64;
    static constexpr std::uint32_t RING_FLOATS = RING_POSITIONS + 12;

    virtual ~oscillator_BLIT() = default;
    /// Restarts at the pitch (semitones); nothing in this class.
    virtual void init(float) {}

protected:
    /// Throws std::bad_alloc; what was allocated is freed.
    oscillator_BLIT();

    engine::AlignedArray<float> mLeftRing;
    engine::AlignedArray<float> mRightRing;
    engine::AlignedArray<float> mDcRing;
};

class osc_super final : public oscillator_BLIT {
public:
    static constexpr std::int32_t MAX_VOICES = 16;
    /// The highest pitch that renders.
    static constexpr float MAX_PITCH = 148.0f;

    /// At rate frames per second (the engine's rate, shifted by the oversampling shift), one voice, drawing its
    /// phases from random. Throws std::bad_alloc.
    osc_super(float rate, platform::RandomState random);

    /// Random phases for every voice, rings and integrators cleared, the leak worked out for pitch.
    void init(float pitch) override;
    /// Gain, detune spread and panning for the voice count; random phases; the rings are kept.
    void updateVoiceLayout();
    /// Renders frames of interleaved output from the block's frame first on: channels floats per frame, the
    /// left in the first, the right in the second when there are two or more, zero in the rest.
    void processBlock(std::uint32_t first, std::uint32_t frames, float* out, std::uint32_t channels, float pitch);
    /// Advances voice by one of its four states, placing its step into the rings.
    void placeStep(std::int32_t voice);
    /// What a reset event does: every voice at phase 0, rings and integrators cleared, the leak worked out
    /// again from the pitch of the last init; the ring position is kept.
    void reset();

    /// The borrowed control buffers of the block (none of them null, filled for the block: the sync offset is
    /// read here) and the block's length.
    void setControls(const engine::AudioBuffer* shape, const engine::AudioBuffer* width1,
                     const engine::AudioBuffer* width2, const engine::AudioBuffer* sub,
                     const engine::AudioBuffer* sync, std::uint32_t blockFrames) noexcept;
    void setDetune(float detune) noexcept { mDetune = detune; }
    void setVoiceCount(std::int32_t count) noexcept { mVoiceCount = count; }
    std::int32_t getVoiceCount() const noexcept { return mVoiceCount; }
    float getLeftPan(std::int32_t voice) const noexcept { return mLeftPan[voice]; }
    float getRightPan(std::int32_t voice) const noexcept { return mRightPan[voice]; }
    float getGain() const noexcept { return mGain; }
    float getLeak() const noexcept { return mLeak; }

private:
    /// More steps than a voice places in one rendering call at any pitch the atom is meant for; a voice that
    /// reaches it (a detune of hundreds of semitones) skips the rest of the call instead of stalling the thread.
    static constexpr std::int32_t MAX_STEPS_PER_CALL = 4096;

    void renderChunk(std::uint32_t first, std::uint32_t frames, float* out, std::uint32_t channels, float pitch);
    void updateLeak();
    float randomPhase(std::int32_t voice);
    float voiceDetune(std::int32_t voice) const noexcept;
    bool isSyncActive() const noexcept;
    void clearVoicesAndRings();

    platform::RandomState mRandom;
    float mRate;
    float mInverseRate;
    float mLeftOutput = 0.0f;
    float mRightOutput = 0.0f;
    /// Whether the right ring and integrator are known to hold what the left ones do: one voice, panned to both
    /// sides alike, since the rings were last cleared.
    bool mChannelsAlike = false;
    float mLeakLimit;
    float mCyclesPerSample = 0.0f;
    float mSamplesPerCycle = 0.0f;
    std::int32_t mVoiceCount = 1;
    float mDetune = 0.0f;
    std::int32_t mBufferPosition = 0;
    float mGain = 1.0f;
    float mDetuneBias = 1.0f;
    float mDetuneOffset = 0.0f;
    float mPhase[MAX_VOICES] = {};
    float mSyncPhase[MAX_VOICES] = {};
    float mLeftPan[MAX_VOICES] = {};
    float mRightPan[MAX_VOICES] = {};
    std::int32_t mState[MAX_VOICES] = {};
    float mDc = 0.0f;
    float mDcLevel[MAX_VOICES] = {};
    float mLevel[MAX_VOICES] = {};
    float mWidth1[MAX_VOICES] = {};
    /// Stored doubled.
    float mWidth2[MAX_VOICES] = {};
    /// Per voice: the note of its last step's cycle length (its detune plus the sync offset), that length in
    /// cycles of the base pitch and its reciprocal; NaN until the first step.
    float mCycleNote[MAX_VOICES];
    float mCycle[MAX_VOICES] = {};
    float mInverseCycle[MAX_VOICES] = {};
    const engine::AudioBuffer* mShape = nullptr;
    const engine::AudioBuffer* mSync = nullptr;
    const engine::AudioBuffer* mWidth1Buffer = nullptr;
    const engine::AudioBuffer* mWidth2Buffer = nullptr;
    const engine::AudioBuffer* mSub = nullptr;
    std::uint32_t mBlockFrames = 0;
    /// The block frame at which the current rendering call starts.
    std::uint32_t mFirstFrame = 0;
    /// The sync buffer's first sample and whether sync is active, read when the buffers are set.
    float mSyncOffset = 0.0f;
    bool mSyncActive = false;
    float mPitch = 0.0f;
    /// The clamped pitch that samples per cycle and cycles per sample were worked out for.
    float mRatePitch = __builtin_nanf("");
    float mLeak = 0.0f;
    /// leak^1 to leak^8, for the integrators' eight frames at a time.
    float mLeakPowers[8] = {};
};

} // namespace kst::common_atoms
