// engine/sampling/SamplePlayerProcessor.h — one voice of the sample player atom: at each note-on it asks the sampler
// resource in force (a SamplerResourceData on inport 0) which samples sound, starts one of eight playback slots per
// sample and renders the slots into one stereo output: directly with loops, loop crossfades and ping-pong (mode 0),
// as jittered grains (mode 1) or as grains on the note's period (mode 2), with start and end fades, at four
// sub-frames per frame inside an oversampled module. It tells the device its gate, position, first zone and the
// gain-weighted zone parameters.
//
// Ports, in order: inports 0 resource (pointer events), 1 notes (records whose byte 4 marks a note-on, bytes 5 to 7
// key, velocity and keep-round-robin flag), 2 pitch offset, 3 select (0..1), 4 start offset or the position under
// position control, 5 loop start offset, 6 loop length factor, 7 playback mode (int events), 8 speed, 9 grain
// length (s), 10 grain rate, 11 position control (bool events), 12 keytracked pitch, 13 fade mode (int events),
// 14 fade-in and 15 fade-out time (s, fade mode 1), 16 grain spread; outports 0 stereo audio, 1 gate (bool
// events), 2 position (s), 3 zone index, 4 to 6 zone-parameter sums (constants).
//
// Built on the document thread; processes on the audio thread only, where it takes no lock and allocates nothing
// (its prime locations' jobs and records come from room made with each slot); the records it lets go travel to
// the document thread.
#pragma once

#include "engine/sampling/SamplerResourceData.h"

#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include "base/core/MersenneTwister.h"
#include "base/core/Object.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace engine {
class AudioInport;
class AudioOutport;
class EventInport;
class EventOutport;
class SimpleSamplePrimeLocation;
struct Context;
} // namespace engine

namespace kst::common_atoms {

struct SamplePlayerReadHead {
    std::int64_t mHeadPosition = 0;
    bool mHeadReversed = false;
    float mHeadRate = 0.0f;
    float mHeadWeight = 0.0f;
};

/// One playback slot. Positions are 32.32 fixed point in frames of the sample file.
struct SamplePlayerVoice {
    /// Idle, with a prime location attached to no stream and a twister seeded from the platform's rand.
    SamplePlayerVoice();
    /// The prime location's room, so that the audio thread attaches, primes and detaches without allocating:
    /// jobs and records in flight between two passes of the media queue, and blocks of 65,536 frames a record
    /// covers (a longer file plays unprimed, the refusal counted by the location).
    static constexpr std::uint32_t PRIME_JOBS = 8;
    static constexpr std::uint32_t PRIME_RECORDS = 4;
    static constexpr std::int32_t PRIME_MAX_BLOCKS = 1024;
    /// Gives the prime location up and lets the sample go (document thread).
    ~SamplePlayerVoice();
    SamplePlayerVoice(const SamplePlayerVoice&) = delete;
    SamplePlayerVoice& operator=(const SamplePlayerVoice&) = delete;

    base::core::SmartPtr<engine::SimpleSamplePrimeLocation> mPrimeLocation;
    std::int64_t mIncrement = 0;
    /// One count held; let go on the audio thread through the retire ring.
    core::SingleSampleResourceData* mSample = nullptr;
    std::array<SamplePlayerReadHead, 4> mHeads{};
    std::int32_t mCurrentHead = 0;
    std::int64_t mSampleStartPosition = 0;
    std::int64_t mSampleEndPosition = 0;
    std::int64_t mFadeOutStart = 0;
    std::int64_t mLoopStartPosition = 0;
    std::int64_t mLoopEndPosition = 0;
    std::int64_t mLoopCrossfadeFrames = 0;
    std::int32_t mActiveLoopMode = 0;
    bool mPlayReversed = false;
    bool mInLoop = false;
    float mFileSampleRateF = 0.0f;
    double mFileSampleRate = 0.0;
    std::int32_t mPlaybackMode = 0;
    std::int32_t mFadeMode = 0;
    std::int64_t mPlayPosition = 0;
    std::int64_t mPlaySpeed = 0;
    double mSpeedInput = 0.0;
    float mCachedPitch = 0.0f;
    double mCachedPitchRatio = 1.0;
    std::int32_t mFileSampleRateInt = 0;
    std::int32_t mChannelCount = 0;
    bool mActive = false;
    std::int32_t mKey = 0;
    float mRenderRate = 0.0f;
    float mRateRatioF = 0.0f;
    double mRateRatio = 0.0;
    float mBaseSemitones = 0.0f;
    float mKeytrackAmount = 0.0f;
    float mGain = 1.0f;
    float mFadeOutStep = 0.0f;
    float mCrossfadePhase = 0.0f;
    float mCrossfadeStep = 0.0f;
    float mFadeInTarget = 0.0f;
    float mFadeInStep = 0.0f;
    float mLoopCrossfadeStep = 0.0f;
    bool mFadeInActive = false;
    bool mEnding = false;
    bool mPingPongReversed = false;
    bool mOversampled = false;
    float mFadeOutSeconds = 0.0f;
    base::core::MersenneTwister mRandom;
};

/// The audio inputs one render call reads, each as its samples and stride (0 for a constant).
struct SamplePlayerInputs {
    struct Stream {
        const float* samples;
        std::int32_t stride;
        float at(std::uint32_t index) const noexcept
        {
            return samples[static_cast<std::size_t>(index) * static_cast<std::size_t>(stride)];
        }
    };
    Stream pitchOffset, keytrackedPitch, drive, grainLength, grainRate, spread;
};

class alignas(64) SamplePlayerProcessor final : public engine::DynamicPortsProcessor {
public:
    static constexpr std::size_t SLOTS = 8;
    static constexpr std::uint32_t OVERSAMPLING_MESSAGE = 0;
    enum Inport : std::uint32_t {
        RESOURCE_INPORT,
        NOTE_INPORT,
        PITCH_INPORT,
        SELECT_INPORT,
        START_OFFSET_INPORT,
        LOOP_START_INPORT,
        LOOP_LENGTH_INPORT,
        PLAYBACK_MODE_INPORT,
        SPEED_INPORT,
        GRAIN_LENGTH_INPORT,
        GRAIN_RATE_INPORT,
        POSITION_CONTROL_INPORT,
        KEYTRACKED_PITCH_INPORT,
        FADE_MODE_INPORT,
        FADE_IN_INPORT,
        FADE_OUT_INPORT,
        SPREAD_INPORT,
        INPORT_COUNT
    };
    enum Outport : std::uint32_t {
        AUDIO_OUTPORT,
        GATE_OUTPORT,
        POSITION_OUTPORT,
        ZONE_INDEX_OUTPORT,
        ZONE_PARAMETER_OUTPORT,
        OUTPORT_COUNT = ZONE_PARAMETER_OUTPORT + 3
    };

    /// The ports of the layout, eight idle slots, the gate false. Throws std::bad_alloc, and
    /// base::core::RuntimeException for a layout code that makes no port.
    explicit SamplePlayerProcessor(const engine::ProcessorPortLayout& layout);
    /// The slots from the last to the first.
    ~SamplePlayerProcessor() override;

    /// Message 0 (one bool): the module around the atom runs at four times the rate. Others are ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void setModuleOversampling(bool oversampled) noexcept;
    /// processf; none while the layout did not give the ports above.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// Every active slot lets its sample go; a true gate ends with false at time 0.
    void stop() override;

    /// One block. Audio thread; no lock.
    void processf(const engine::Context* context);

    const SamplePlayerVoice& getVoice(std::size_t slot) const noexcept { return mVoices[slot]; }
    bool isGateOn() const noexcept { return mGateOn; }

    /// The block's positions of an active slot: start, end and end fade from the start offset, loop bounds from
    /// the loop offsets (not under position control), loop mode and pitch from the sample.
    static void updateVoiceRanges(SamplePlayerVoice& voice, bool positionControl, double startOffset,
                                  double loopStartOffset, double loopLengthFactor) noexcept;
    /// Renders frames [first, end) of voice into output (stored, or added with accumulate); false, writing nothing,
    /// for a slot without a stream, inactive, or silent and not fading in. The position result takes the slot's
    /// position in seconds when it rendered.
    static bool renderVoice(SamplePlayerVoice& voice, bool positionControl, std::uint32_t first, std::uint32_t end,
                            float* output, float& position, const SamplePlayerInputs& inputs, bool accumulate) noexcept;
    /// The loop and boundary rule of the play position in the speed-driven granular modes.
    static void applyPlayPositionBounds(SamplePlayerVoice& voice, double speed) noexcept;

private:
    /// What a note-on hands the zone callback.
    struct Note {
        std::int32_t key;
        std::int32_t time;
        double startOffset, loopStartOffset, loopLengthFactor, speed, fadeIn, fadeOut;
        std::int32_t playbackMode, fadeMode;
        bool positionControl;
        std::int32_t started;
    };

    void startSlot(SamplePlayerVoice& voice, core::SingleSampleResourceData* sample, float gain, Note& note) noexcept;
    void takeNote(std::uint32_t frame, const std::uint8_t* record, bool positionControl) noexcept;
    void appendGate(std::int32_t time, bool on) noexcept;
    /// The slot stops counting its sample's voices and lets the sample go, its prime location detached.
    static void letSampleGo(SamplePlayerVoice& voice) noexcept;
    static void detachStream(SamplePlayerVoice& voice) noexcept;

    double mZoneParameterSums[3] = {0.0, 0.0, 0.0};
    core::SamplerResourceData* mResource = nullptr;
    SamplePlayerVoice mVoices[SLOTS];
    bool mGateOn = false;
    bool mModuleOversampling = false;
    float mZoneIndex = 0.0f;
    double mSampleRate = 0.0;
    double mInverseSampleRate = 0.0;
    bool mPortsValid = false;
    engine::EventInport* mEventInports[INPORT_COUNT] = {};
    engine::AudioInport* mAudioInports[INPORT_COUNT] = {};
    engine::AudioOutport* mAudioOutports[OUTPORT_COUNT] = {};
    engine::EventOutport* mGate = nullptr;
    const core::SamplerResourceData::PlayFunction mZoneCallback;
    Note* mNote = nullptr;   // while a selection runs
};

} // namespace kst::common_atoms
