/*
 * Holds events in a first-in, first-out ring, their times counted from the start of the current
 * block in 1/256 frames. process stores the input, moves what is due into mOwn, then shifts the
 * remaining times back by one block. retarget and chooseProcessFunc share the test isDelaying, so
 * the proxy reads mOwn whenever process is chosen and the input otherwise. The delay changes in
 * applyDelay alone, for setDelay and handleMessage alike, and its state must be set before
 * retarget and updateProcessFunc are called.
 */
#include "engine/processors/GenericPdcDelayProcessor.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/NoteEvent.h"

#include "base/core/Exception.h"
#include "base/core/String.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace engine {

namespace {

// The room of an outport's buffer, as the input this buffer stands in for has.
constexpr std::uint16_t OWN_CAPACITY = 512;
// This is RING_SLOTS - 1: the two must change together, and the slot count must stay a power of
// two for the mask to wrap indices.
constexpr std::uint32_t RING_MASK = 0x3FFF;

std::int32_t checkedDelay(std::int32_t frames, std::int32_t maximum)
{
    frames = std::max(frames, 0);
    if (frames > maximum) {
        throw base::core::RuntimeException(base::core::String("Event delay of ") + base::core::String::valueOf(frames) +
                                           " frames is longer than the longest event delay (" +
                                           base::core::String::valueOf(maximum) + " frames)");
    }
    return frames;
}

} // namespace

template <typename E, typename O>
struct GenericPdcDelayProcessor<E, O>::Ring {
    std::uint32_t readIndex = 0;
    std::uint32_t writeIndex = 0;
    E slots[RING_SLOTS] = {};

    // Equal indices mean empty, so take leaves one slot unused and a full ring holds 16,383
    // events.
    bool isEmpty() const noexcept { return readIndex == writeIndex; }
};

/// Message 0 with the ring it installs; once delivered it holds the ring that was replaced, if any, and frees it
/// with itself on whatever thread that is.
template <typename E, typename O>
class GenericPdcDelayProcessor<E, O>::DelayMessage final : public Arguments {
public:
    DelayMessage(std::int32_t frames, std::unique_ptr<Ring> ring) : mRing(std::move(ring)) { addInt32(frames); }

    std::unique_ptr<Ring>& ring() noexcept { return mRing; }

private:
    std::unique_ptr<Ring> mRing;
};

template <typename E, typename O>
GenericPdcDelayProcessor<E, O>::GenericPdcDelayProcessor(const ProcessorPortLayout&)
    : mOwn(std::make_unique<EventBuffer<E>>(OWN_CAPACITY))
{
    retarget();
}

template <typename E, typename O>
GenericPdcDelayProcessor<E, O>::~GenericPdcDelayProcessor() = default;

template <typename E, typename O>
std::uint32_t GenericPdcDelayProcessor<E, O>::getWaitingCount() const noexcept
{
    // The unsigned difference and the mask count across the ring's end: write index 5 and read
    // index 16380 give 9.
    return mRing != nullptr ? (mRing->writeIndex - mRing->readIndex) & RING_MASK : 0;
}

template <typename E, typename O>
bool GenericPdcDelayProcessor<E, O>::isDelaying() const noexcept
{
    return mRing != nullptr && (mDelay != 0 || mFlushing);
}

template <typename E, typename O>
void GenericPdcDelayProcessor<E, O>::retarget() noexcept
{
    if (isDelaying() || !mInport.isConnected()) {
        mProxy.setNext(&mOwn);
    } else {
        mProxy.setNext(const_cast<Outport*>(mInport.getOutport()));
    }
}

template <typename E, typename O>
void GenericPdcDelayProcessor<E, O>::onInportConnected(std::uint32_t)
{
    retarget();
    this->updateProcessFunc(nullptr);
}

template <typename E, typename O>
void GenericPdcDelayProcessor<E, O>::onInportDisconnected(std::uint32_t)
{
    retarget();
    this->updateProcessFunc(nullptr);
}

template <typename E, typename O>
ProcessableAndProcessFunc GenericPdcDelayProcessor<E, O>::chooseProcessFunc(ProcessableOptions*)
{
    if (isDelaying() || !mInport.isConnected()) {
        // Without an input process still runs, so that beginOutput starts each block and readers
        // do not meet the previous block's events again.
        return ProcessableAndProcessFunc::of(this, &GenericPdcDelayProcessor::process);
    }
    return {};
}

template <typename E, typename O>
void GenericPdcDelayProcessor<E, O>::setKeepProcessFunc(bool keep)
{
    mKeepProcessFunc = keep;
    this->updateProcessFunc(nullptr);
}

template <typename E, typename O>
std::unique_ptr<Arguments> GenericPdcDelayProcessor<E, O>::makeDelayMessage(std::int32_t latency)
{
    const std::int32_t frames = checkedDelay(latency, MAX_DELAY);
    return std::make_unique<DelayMessage>(frames, frames > 0 ? std::make_unique<Ring>() : nullptr);
}

template <typename E, typename O>
void GenericPdcDelayProcessor<E, O>::setDelay(std::int32_t frames)
{
    frames = checkedDelay(frames, MAX_DELAY);
    // Allocated before applyDelay changes anything, so a failed allocation leaves the delay as it
    // was. A ring kept from an earlier delay is used again; one that applyDelay hands back is
    // freed on return.
    std::unique_ptr<Ring> spare = frames > 0 && mRing == nullptr ? std::make_unique<Ring>() : nullptr;
    applyDelay(frames, spare);
}

template <typename E, typename O>
void GenericPdcDelayProcessor<E, O>::handleMessage(std::uint32_t messageId, Arguments* arguments)
{
    if (messageId != SET_DELAY_MESSAGE || arguments == nullptr || arguments->getCount() < 1) {
        return;
    }
    auto* message = dynamic_cast<DelayMessage*>(arguments);
    const std::int32_t frames = std::max(arguments->getInt32(0), 0);
    if (message != nullptr) {
        applyDelay(std::min(frames, MAX_DELAY), message->ring());
    } else if (frames <= MAX_DELAY) {
        setDelay(frames);
    }
}

template <typename E, typename O>
void GenericPdcDelayProcessor<E, O>::applyDelay(std::int32_t frames, std::unique_ptr<Ring>& spare)
{
    if (frames == mDelay) {
        return;
    }
    mDelay = frames;
    if (frames > 0) {
        // A new delay set before the flush has run keeps the waiting events, which then leave by
        // the new delay.
        mFlushing = false;
        if (mRing == nullptr) {
            mRing = std::move(spare);
        }
    } else if (mRing != nullptr) {
        // Waiting events still leave, at the next block's start; an empty ring goes with the message.
        mFlushing = !mRing->isEmpty();
        if (!mFlushing) {
            spare = std::move(mRing);
        }
    }
    retarget();
    this->updateProcessFunc(nullptr);
}

template <typename E, typename O>
void GenericPdcDelayProcessor<E, O>::beginOutput() noexcept
{
    if constexpr (std::is_same_v<O, DiscreteParameterOutport>) {
        mOwn.beginBlock();
    } else {
        mOwn.getBuffer()->clear();
    }
}

template <typename E, typename O>
void GenericPdcDelayProcessor<E, O>::take(const E& event)
{
    Ring& ring = *mRing;
    const std::uint32_t next = (ring.writeIndex + 1) & RING_MASK;
    if (next == ring.readIndex) {
        // Full: the newest event is the one that cannot wait.
        ++mDropped;
        return;
    }
    ring.slots[ring.writeIndex] = event;
    ring.writeIndex = next;
}

template <typename E, typename O>
void GenericPdcDelayProcessor<E, O>::process(const Context* context)
{
    // The flush ran in the previous block, whose readers had to see it; from here on they take the input itself.
    if (mFlushing && mDelay == 0 && mRing->isEmpty()) {
        // Cleared first, because retarget tests it through isDelaying. The empty ring is kept for
        // a later delay.
        mFlushing = false;
        retarget();
        this->updateProcessFunc(nullptr);
        return;
    }
    beginOutput();
    auto& own = *mOwn.template getEvents<E>();
    const EventBufferBase* inputBuffer = mInport.getBuffer();
    // A buffer whose elements have another size counts as no input, since the cast would misread
    // it.
    const auto* input = inputBuffer != nullptr && inputBuffer->getElementSize() == sizeof(E)
                            ? static_cast<const EventBuffer<E>*>(inputBuffer)
                            : nullptr;
    const std::uint32_t inputCount = input != nullptr ? input->getCount() : 0;
    if (mRing == nullptr) {
        return;
    }
    Ring& ring = *mRing;
    if (mFlushing) {
        // What the buffer cannot take this block stays in the ring for the next; the flush ends when it is empty.
        for (; !ring.isEmpty() && own.getCount() < own.getCapacity();
             ring.readIndex = (ring.readIndex + 1) & RING_MASK) {
            E event = ring.slots[ring.readIndex];
            event.time = 0;
            own.add(event);
        }
    }
    for (std::uint32_t i = 0; i < inputCount; ++i) {
        const E& event = (*input)[i];
        if constexpr (std::is_same_v<O, DiscreteParameterOutport>) {
            // In this form beginOutput keeps the value in force, so an empty buffer means that no
            // value has gone out yet.
            if (own.getCount() == 0) {
                E first = event;
                first.time = 0;
                own.add(first);
                continue;
            }
        }
        if (event.time < 0) {
            continue;
        }
        // Delay 0 with input present means a flush is under way: new events go straight out,
        // behind the older ones added above.
        if (mDelay == 0) {
            own.add(event);
        } else {
            take(event);
        }
    }
    const auto frames = static_cast<std::int32_t>(context->blockFrames);
    // An event is due when its frame plus the delay falls before the block's end. With a delay of
    // 100 and blocks of 512, an event at frame 450 waits, as 450 is not below 412; its time
    // becomes -62 and it leaves at frame 38 of the next block. Stopping at the first event that is
    // not due keeps the arrival order.
    while (!ring.isEmpty() && (ring.slots[ring.readIndex].time >> 8) < frames - mDelay) {
        E event = ring.slots[ring.readIndex];
        // A shortened delay can make an event late: with the delay cut from 1000 to 100, one at
        // frame -600 comes to -500 and leaves at 0 instead.
        event.time = std::max(((event.time >> 8) + mDelay) << 8, 0);
        own.add(event);
        ring.readIndex = (ring.readIndex + 1) & RING_MASK;
    }
    // Counts the waiting times from the start of the next block; this must follow the loop above,
    // which compares them with the current one.
    for (std::uint32_t i = ring.readIndex; i != ring.writeIndex; i = (i + 1) & RING_MASK) {
        ring.slots[i].time -= frames << 8;
    }
    if (!mKeepProcessFunc && ring.isEmpty()) {
        this->updateProcessFunc(nullptr);
    }
}

// The members are defined here and not in the header, so just these three forms can be linked from
// elsewhere.
template class GenericPdcDelayProcessor<NoteEvent, EventOutport>;
template class GenericPdcDelayProcessor<BoolEvent, EventOutport>;
template class GenericPdcDelayProcessor<BoolEvent, DiscreteParameterOutport>;

} // namespace engine
