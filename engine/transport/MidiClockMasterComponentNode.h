// engine/transport/MidiClockMasterComponentNode.h — the node of "midi_clock_master_component": MIDI timing clock
// (24 a beat), start, continue, stop and song position pointer from the transport, read back through its history
// by the document's processing delay so they leave with the audio they belong to. An emitted position chases the
// transport within rate limits, a given offset ahead; a clock goes out wherever floor(24 × emitted) moves, at
// most one a frame, and a frame's state messages before its clock.
//
// Built on the document thread; messages and processing on the audio thread, without locks or allocation.
#pragma once

#include "engine/transport/MidiSenderComponentNode.h"

#include <climits>
#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::core {

class EngineObject;

class MidiClockMasterComponentNode final : public MidiSenderComponentNode {
public:
    /// One double: the offset in milliseconds.
    static constexpr std::uint32_t OFFSET_MESSAGE = 0;
    /// One bool each.
    static constexpr std::uint32_t SONG_POSITION_MESSAGE = 1;
    static constexpr std::uint32_t START_STOP_MESSAGE = 2;

    static constexpr std::int32_t TIMING_CLOCK = 0xF8;
    static constexpr std::int32_t START = 0xFA;
    static constexpr std::int32_t CONTINUE = 0xFB;
    static constexpr std::int32_t STOP = 0xFC;
    static constexpr std::int32_t SONG_POSITION = 0xF2;

    /// The node of "midi_clock_master_component": its offset and switches, and the node of its "source_to_pull",
    /// held, reading this node's notes. Document thread.
    static EngineObjectNode* createFor(EngineObject& object);

    explicit MidiClockMasterComponentNode(EngineObjectInterface* object, SelectableNoteSourceNode* source = nullptr)
        : MidiSenderComponentNode(object, source)
    {
    }

    /// Not finite counts as 0; the frames it makes are kept within int32.
    void setOffsetMilliseconds(double milliseconds) noexcept;
    void setSongPositionEnabled(bool enabled) noexcept { mSongPosition = enabled; }
    void setStartStopEnabled(bool enabled) noexcept { mStartStop = enabled; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void processf(const engine::Context* context);

    /// The offset in frames at the rate of the last block (or of the given rate).
    std::int32_t offsetFramesAt(double sampleRate) const noexcept;
    double getEmittedPosition() const noexcept { return mEmitted; }
    double getStopPosition() const noexcept { return mStopPosition; }

private:
    void sendSongPosition(std::int32_t time, double beats);
    double blockPosition(const engine::Context& context, std::uint32_t frame, double tempo) const noexcept;

    double mOffsetMilliseconds = 0.0;
    bool mSongPosition = false;
    bool mStartStop = true;
    double mLastClockCount = 0.0;
    bool mWasPlaying = false;
    double mStopPosition = -1.0;
    double mRunning = 0.0;
    double mTarget = 0.0;
    double mEmitted = 0.0;
    /// The frame of the latest transport start relative to the block, counted back block by block.
    std::int64_t mStartFrame = INT32_MIN;
};

} // namespace kst::core
