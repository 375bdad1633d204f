// engine/transport/MidiTimecodeComponentNode.h — the node of "midi_timecode_component": MIDI time code from the
// transport's time, written as wrapped MIDI records into a note outport that its "source_to_pull" source hands
// to the MIDI routing. While the transport plays it sends quarter frames (eight pieces make one hh:mm:ss:ff, the
// fields latched at piece 0) and a full frame where the position jumps; stopped, a full frame whenever the
// transport is located off the frame it stood at or the one after.
//
// Built on the document thread; messages and processing on the audio thread, without locks or allocation.
#pragma once

#include "engine/transport/MidiSenderComponentNode.h"

#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::core {

class EngineObject;

class MidiTimecodeComponentNode final : public MidiSenderComponentNode {
public:
    /// Frames per second (double), whole frames per second (int32), the rate's integer (int32).
    static constexpr std::uint32_t RATE_MESSAGE = 0;
    static constexpr std::int32_t DROP_FRAME_RATE = 2;
    static constexpr std::int32_t FULL_FRAME_BYTES = 10;

    /// hh:mm:ss:ff of a frame count.
    struct Timecode {
        std::int32_t hours;
        std::int32_t minutes;
        std::int32_t seconds;
        std::int32_t frames;
    };
    /// The timecode of frame frame (0 or more) at wholeFrames a second; with drop-frame numbering, frames 0 and
    /// 1 of every minute not divisible by ten are skipped, as 29.97 frames a second count.
    static Timecode timecodeOf(std::int64_t frame, std::int32_t wholeFrames, bool dropFrame) noexcept;

    /// The node of "midi_timecode_component": the rate as the component maps it, and the node of its
    /// "source_to_pull", held, reading this node's notes. Document thread.
    static EngineObjectNode* createFor(EngineObject& object);

    /// source: the note source that hands the notes on (held, deleted with the node); null for none.
    explicit MidiTimecodeComponentNode(EngineObjectInterface* object, SelectableNoteSourceNode* source = nullptr)
        : MidiSenderComponentNode(object, source)
    {
    }

    /// Frames per second, whole frames per second (1 … 127, else the rate's own) and the rate's integer.
    void setRate(double framesPerSecond, std::int32_t wholeFrames, std::int32_t rate) noexcept;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void processf(const engine::Context* context);

    double getFramesPerSecond() const noexcept { return mFramesPerSecond; }
    std::int32_t getWholeFrames() const noexcept { return mWholeFrames; }
    std::int32_t getRate() const noexcept { return mRate; }

private:
    Timecode timecodeAt(std::int64_t frame) const noexcept;
    void sendFullFrame(std::int32_t time, std::int64_t frame);
    void sendQuarterFrame(std::int32_t time, std::int64_t frame);

    double mFramesPerSecond = 24.0;
    std::int32_t mWholeFrames = 24;
    std::int32_t mRate = 0;
    std::int64_t mLastFrame = -1;
    std::int64_t mLastQuarterFrame = -1;
    std::int32_t mPiece = 0;
    Timecode mLatched{};
    bool mRunning = false;
};

} // namespace kst::core
