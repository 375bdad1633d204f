/*
 * Writes expression events to the block's buffer and keeps ramp ends in a ring until their frame
 * comes. Each block must be drained before it is advanced, because advancing rebases the remaining
 * times to the next block's start.
 */
#include "engine/graph/NoteExpressionQueue.h"

#include "base/core/Assert.h"

namespace engine {

void NoteExpressionQueue::addExpression(std::int32_t time, std::int32_t type, std::int32_t channel,
                                        std::int32_t key, float value, bool immediate)
{
    // Earlier ends go out first, keeping the output in time order. For time 2600, frame 10, an end
    // in frame 9 is written, but one in frame 10 stays and can still be cancelled.
    drain(time >> 8);
    for (std::int32_t index = mReadIndex; index != mWriteIndex; index = next(index)) {
        Entry& entry = mEntries[index];
        if (entry.key == key && entry.type == type) {
            entry.cancelled = true;
        }
    }
    const std::int32_t rampFrames = immediate ? 0 : mRampFrames;
    write(NoteEvent(time, type, channel, key, NoteEvent::clampExpressionValue(type, value), rampFrames));
    if (!immediate) {
        // Time 512 with 64 ramp frames ends at 16896, frame 66; after a 64-frame block it becomes
        // frame 2.
        push({time + rampFrames * 256, type, channel, key, value, false});
    }
}

void NoteExpressionQueue::drain(std::int32_t frames)
{
    while (mReadIndex != mWriteIndex) {
        const Entry& entry = mEntries[mReadIndex];
        if ((entry.time >> 8) >= frames) {
            return;
        }
        mReadIndex = next(mReadIndex);
        if (!entry.cancelled) {
            write(NoteEvent(entry.time & ~0xFF, entry.type, entry.channel & 0xF, entry.key & 0x7F,
                            NoteEvent::clampExpressionValue(entry.type, entry.value)));
        }
    }
}

void NoteExpressionQueue::advance(std::int32_t frames) noexcept
{
    for (std::int32_t index = mReadIndex; index != mWriteIndex; index = next(index)) {
        mEntries[index].time -= frames * 256;
    }
}

void NoteExpressionQueue::write(const NoteEvent& event)
{
    BASE_ASSERT(mTarget != nullptr, "Note expressions need the block's note buffer");
    if (mTarget != nullptr) {
        mTarget->add(event);
    }
}

void NoteExpressionQueue::push(const Entry& entry) noexcept
{
    const std::int32_t following = next(mWriteIndex);
    // One slot stays free, so equal indices can only mean empty.
    if (following == mReadIndex) {
        ++mDroppedCount;
        return;
    }
    mEntries[mWriteIndex] = entry;
    mWriteIndex = following;
}

} // namespace engine
