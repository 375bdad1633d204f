// engine/sequencer/NoteLaneSequencerChain.h — the stage of a track that makes sound and notes of the clips its clip
// sequencer starts and stops. The clip sequencer plays at most two clips at once, one per playback lane; each of
// those lanes is a pair of note lanes here, its two voices, so that an audio clip started while the pair's clip
// still plays takes the other voice and the two crossfade. The chain splits every block at its input events, hands
// each event to the pair it names, lets the four lanes play the spans between events and mixes their audio.
//
// One fixed object made on the document thread by the track node, which wires it and calls processLanes once per
// block on the audio thread; from then on nothing here allocates.
#pragma once

#include "engine/sequencer/AudioNoteLane.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/EngineNode.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include <array>
#include <cstdint>
#include <memory>

namespace engine {
class AudioBuffer;
class SampleDelay;
} // namespace engine

namespace kst::core {

class ClipEventNode;
class EngineObjectNode;

class NoteLaneSequencerChain final : public engine::EngineNode {
public:
    static constexpr std::uint32_t PAIRS = 2;
    static constexpr std::uint32_t VOICES = 2;
    static constexpr std::uint32_t LANES = PAIRS * VOICES;
    /// A lane's stop countdown when the chain is not going to stop it.
    static constexpr std::int64_t NO_COUNTDOWN = INT64_MIN;

    /// One gain delay line per lane, each made by AudioNoteLane::makeGainDelay for the same delay.
    using DelayLines = std::array<std::unique_ptr<engine::SampleDelay>, LANES>;

    /// blockFrames: the engine's block size, the frames of the lanes' and the chain's audio. Document thread.
    explicit NoteLaneSequencerChain(std::uint32_t blockFrames);
    ~NoteLaneSequencerChain() override;

    /// 0: the mixed stereo audio; 1: the notes of pair 0's voice 0 (the other lanes' notes are not offered).
    engine::Outport* getOutport(std::uint32_t index) override;
    /// Index 0 only: the clip sequencer's clip events.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    /// The chain takes no messages.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void prepareBlock() override;

    /// The block: the input events handled at their times, the lanes played between them and mixed. Audio thread.
    void processLanes(const engine::Context& context) noexcept;
    /// A clip's content goes: each lane that plays it lets go of it now and ends its notes at the start of the
    /// next block. Audio thread, between blocks.
    void forgetContent(const EngineObjectNode& content) noexcept;

    /// output := the sum of the four lanes' stereo buffers over frames (at most every buffer's capacity), by the
    /// audio buffers' vector adds.
    static void mixLanes(engine::AudioBuffer& output, const std::array<const engine::AudioBuffer*, LANES>& lanes,
                         std::uint32_t frames) noexcept;

    /// Gives every lane the processing delay of samples, taking the lines in lines and leaving the replaced ones
    /// there, to be freed where they were made. False, nothing changed, when a line does not fit the delay. Never
    /// allocates.
    bool setDelay(std::int32_t samples, DelayLines& lines) noexcept;

    AudioNoteLane& getLane(std::uint32_t pair, std::uint32_t voice) noexcept { return mLanes[laneIndex(pair, voice)]; }
    /// The voice that plays the pair's newest clip.
    std::int32_t getCurrentVoice(std::uint32_t pair) const noexcept { return mCurrentVoice[pair & 1]; }
    /// Beats the lane still plays before the chain stops it; NO_COUNTDOWN when none.
    std::int64_t getStopCountdown(std::uint32_t pair, std::uint32_t voice) const noexcept
    {
        return mStopCountdown[laneIndex(pair, voice)];
    }
    /// The transport position of the pair's last clip launch.
    std::int64_t getPairStartBeat(std::uint32_t pair) const noexcept { return mPairStartBeat[pair & 1]; }

private:
    static std::uint32_t laneIndex(std::uint32_t pair, std::uint32_t voice) noexcept
    {
        return (pair & 1) * VOICES + (voice & 1);
    }

    void handleEvent(const engine::Context& context, const engine::ClipEvent& event) noexcept;
    void startClip(const engine::Context& context, const engine::ClipEvent& event) noexcept;
    void stopPair(const engine::Context& context, const engine::ClipEvent& event) noexcept;
    void fadeOutPair(const engine::ClipEvent& event) noexcept;
    /// Ends what the lane plays at time: its notes, expressions and clip; its players stop now or at the flush.
    void stopLane(const engine::Context& context, std::uint32_t index, std::int32_t time, bool deferPlayerStop) noexcept;
    /// Plays every lane from one 24.8 time of the block to another, stopping a lane whose countdown runs out.
    void advanceLanes(const engine::Context& context, std::int32_t from, std::int32_t to) noexcept;
    /// The gain events of the arrangement clip that lane index plays; none for any other clip.
    GainEventsSource currentGain(std::uint32_t index) const noexcept;

    engine::EventInport mInport;
    engine::AudioOutport mAudioOutport;
    std::array<std::int32_t, PAIRS> mCurrentVoice{};
    /// Pair-major: pair 0 voice 0, pair 0 voice 1, pair 1 voice 0, pair 1 voice 1.
    std::array<AudioNoteLane, LANES> mLanes;
    std::array<std::int64_t, LANES> mStopCountdown;
    std::array<std::int64_t, PAIRS> mPairStartBeat{};
    /// Per lane, the clip node whose arrangement gain events it plays; null for every other clip. Like the content
    /// node the lane holds, it must stay while the lane plays its clip.
    std::array<const ClipEventNode*, LANES> mGainClips{};
};

} // namespace kst::core
