// engine/graph/NoteExpressionQueue.h — spreads note-expression changes over time. A queued expression is written
// to the current block's note buffer at once with a ramp length, and its value is written again, without a
// ramp, when the ramp has ended, possibly several blocks later; a newer expression of the same type and key
// cancels the pending one. The pending entries live in a fixed ring of 256 slots (255 usable): when it is full
// a further ramp end is dropped and counted, and the ramped event itself is still written. Used on the audio
// thread (or the thread that converts MIDI input for it) only.
#pragma once

#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"

#include <cstdint>

namespace engine {

class NoteExpressionQueue {
public:
    static constexpr std::int32_t CAPACITY = 256;

    /// The current block's note buffer, set before each block and cleared after it; not owned.
    void setTarget(EventBuffer<NoteEvent>* target) noexcept { mTarget = target; }
    EventBuffer<NoteEvent>* getTarget() const noexcept { return mTarget; }
    /// Frames over which new queued expressions ramp; the owner sets it per block.
    void setRampFrames(std::int32_t rampFrames) noexcept { mRampFrames = rampFrames; }
    std::int32_t getRampFrames() const noexcept { return mRampFrames; }

    /// Writes an expression (value clamped to the type's range) to the target at time (1/256 frame) after
    /// draining what is due before its frame and cancelling the pending ramp end of the same type and key. An
    /// immediate expression has no ramp; a queued one ramps over the ramp frames and its end is queued.
    void addExpression(std::int32_t time, std::int32_t type, std::int32_t channel, std::int32_t key, float value,
                       bool immediate);
    /// Writes the pending ramp ends whose frame lies before frames, at their whole frame, without a ramp.
    void drain(std::int32_t frames);
    /// Moves the pending entries into the next block: their times drop by frames × 256.
    void advance(std::int32_t frames) noexcept;

    std::int32_t getPendingCount() const noexcept { return (mWriteIndex - mReadIndex + CAPACITY) % CAPACITY; }
    /// Ramp ends dropped because the ring was full.
    std::uint32_t getDroppedCount() const noexcept { return mDroppedCount; }

private:
    struct Entry {
        std::int32_t time;
        std::int32_t type;
        std::int32_t channel;
        std::int32_t key;
        /// Not clamped.
        float value;
        bool cancelled;
    };

    static std::int32_t next(std::int32_t index) noexcept { return (index + 1) % CAPACITY; }
    void write(const NoteEvent& event);
    void push(const Entry& entry) noexcept;

    EventBuffer<NoteEvent>* mTarget = nullptr;
    std::int32_t mReadIndex = 0;
    std::int32_t mWriteIndex = 0;
    Entry mEntries[CAPACITY] = {};
    std::int32_t mRampFrames = 0;
    std::uint32_t mDroppedCount = 0;
};

} // namespace engine
