#include "engine/dsp/processors/NoteMergeProcessor.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"

#include "base/core/Exception.h"
#include "base/core/String.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace engine {

namespace {

/// Every inport is an event inport: the constructor refuses other codes.
template <typename Event>
const EventBuffer<Event>* inputEvents(Inport* inport) noexcept
{
    const EventBufferBase* buffer = static_cast<const EventInport*>(inport)->getBuffer();
    return buffer != nullptr && buffer->getElementSize() == sizeof(Event)
               ? static_cast<const EventBuffer<Event>*>(buffer)
               : nullptr;
}

/// Outport 0 is a note outport: the constructor refuses other layouts.
template <typename Event>
EventBuffer<Event>* outputEvents(Outport* outport) noexcept
{
    EventBufferBase* buffer = static_cast<EventOutport*>(outport)->getBuffer();
    return buffer != nullptr && buffer->getElementSize() == sizeof(Event) ? static_cast<EventBuffer<Event>*>(buffer)
                                                                          : nullptr;
}

bool hasKey(const NoteEvent& event) noexcept
{
    return event.key >= 0 && event.key < 128;
}

} // namespace

template <typename Event>
NoteMergeProcessor<Event>::NoteMergeProcessor(const ProcessorPortLayout& layout)
{
    for (const std::int32_t code : layout.inportCodes) {
        if (code != NOTE_PORT_CODE) {
            throw base::core::RuntimeException(base::core::String("A note merge takes note inports only, not code ") +
                                               base::core::String::valueOf(code) + ".");
        }
    }
    if (layout.outportCodes.size() != 1 || layout.outportCodes[0] != NOTE_PORT_CODE) {
        throw base::core::RuntimeException("A note merge has one note outport.");
    }
    if (layout.inportCodes.size() > MAX_INPORTS) {
        throw base::core::RuntimeException(base::core::String("A note merge of ") +
                                           base::core::String::valueOf(static_cast<std::int32_t>(
                                               layout.inportCodes.size())) +
                                           " inports: at most 128 are merged.");
    }
    createPorts(layout);
}

template <typename Event>
bool NoteMergeProcessor<Event>::isInportOptional(std::uint32_t) const
{
    return true;
}

template <typename Event>
ProcessableAndProcessFunc NoteMergeProcessor<Event>::chooseProcessFunc(ProcessableOptions*)
{
    return ProcessableAndProcessFunc::of(this, &NoteMergeProcessor::mergeNotes);
}

namespace {

/// Writes records straight into an output buffer, doubling its capacity when it is full (the only allocation of
/// the merge); a record that still finds no room is dropped and counted by the buffer.
template <typename Event>
class MergeWriter {
public:
    explicit MergeWriter(EventBuffer<Event>& out) noexcept : mOut(out), mCapacity(out.getCapacity())
    {
        mRecords = mCapacity != 0 ? &out[0] : nullptr;
    }
    ~MergeWriter() { mOut.setCount(mCount); }

    __attribute__((always_inline)) void add(const Event& event) noexcept
    {
        if (__builtin_expect(mCount == mCapacity, 0)) {
            grow(event);
            return;
        }
        mRecords[mCount++] = event;
    }

private:
    __attribute__((noinline)) void grow(const Event& event) noexcept
    {
        mOut.setCount(mCount);
        if (mCapacity < EventBufferBase::MAX_CAPACITY) {
            const std::uint32_t doubled = std::max<std::uint32_t>(1u, 2u * mCapacity);
            try {
                mOut.reserve(static_cast<std::uint16_t>(std::min<std::uint32_t>(doubled, EventBufferBase::MAX_CAPACITY)));
            } catch (const std::bad_alloc&) {
                // The buffer stays full: add drops the event and counts it.
            }
        }
        mOut.add(event);
        mCount = mOut.getCount();
        mCapacity = mOut.getCapacity();
        mRecords = &mOut[0];
    }

    EventBuffer<Event>& mOut;
    Event* mRecords;
    std::uint16_t mCount = 0;
    std::uint16_t mCapacity;
};

} // namespace

template <typename Event>
bool NoteMergeProcessor<Event>::mergeTwoWithoutRestrike(EventBuffer<Event>& out, const Event* first,
                                                        const Event* firstEnd, const Event* second,
                                                        const Event* secondEnd) noexcept
{
    {
        MergeWriter<Event> writer(out);
        while (first != firstEnd && second != secondEnd) {
            // Without a branch on the choice: which stream comes next follows no pattern a predictor learns.
            const bool fromSecond = second->time < first->time ||
                                    (second->time == first->time && first->eventType == Event::NOTE_ON &&
                                     second->eventType == Event::NOTE_OFF);
            const Event* event = fromSecond ? second : first;
            second += fromSecond ? 1 : 0;
            first += fromSecond ? 0 : 1;
            writer.add(*event);
        }
        for (; first != firstEnd; ++first) {
            writer.add(*first);
        }
        for (; second != secondEnd; ++second) {
            writer.add(*second);
        }
    }
    std::uint64_t held[HELD_WORDS];
    std::memcpy(held, mHeld, sizeof held);
    for (std::uint32_t i = 0; i < out.getCount(); ++i) {
        const Event& event = out[i];
        const bool noteOn = event.eventType == Event::NOTE_ON;
        if ((noteOn || event.eventType == Event::NOTE_OFF) && hasKey(event)) {
            std::uint64_t& bits = held[word(event.channel, event.key)];
            const std::uint64_t bit = mask(event.key);
            if (noteOn && (bits & bit) != 0) {
                return false;
            }
            bits = noteOn ? bits | bit : bits & ~bit;
        }
    }
    std::memcpy(mHeld, held, sizeof held);
    return true;
}

template <typename Event>
void NoteMergeProcessor<Event>::mergeNotes(const Context*)
{
    EventBuffer<Event>* outPointer = outputEvents<Event>(getOutport(0));
    if (outPointer == nullptr) {
        return;
    }
    EventBuffer<Event>& out = *outPointer;
    out.clear();
    const std::uint32_t inports = std::min(getNumInports(), MAX_INPORTS);
    if (inports == 0) {
        return;
    }
    if (inports == 1) {
        const EventBuffer<Event>* in = inputEvents<Event>(getInport(0));
        if (in == nullptr || in->getCount() == 0) {
            return;
        }
        if (out.getCapacity() < in->getCapacity()) {
            try {
                out.reserve(in->getCapacity());
            } catch (const std::bad_alloc&) {
                // Copies what fits below.
            }
        }
        const std::uint16_t count = std::min(in->getCount(), out.getCapacity());
        std::memcpy(out.getRecord(0), in->getRecord(0), std::size_t{count} * sizeof(Event));
        out.setCount(count);
        return;
    }
    // The inputs that still have events, in inport order: ties go to the first of them.
    struct Cursor {
        const Event* next;
        const Event* end;
    };
    Cursor cursors[MAX_INPORTS];
    std::uint32_t active = 0;
    for (std::uint32_t i = 0; i < inports; ++i) {
        const EventBuffer<Event>* in = inputEvents<Event>(getInport(i));
        if (in != nullptr && in->getCount() != 0) {
            const Event* first = &(*in)[0];
            cursors[active++] = {first, first + in->getCount()};
        }
    }
    const auto goesFirst = [](const Event& candidate, const Event& current) noexcept {
        return candidate.time < current.time ||
               (candidate.time == current.time && current.eventType == Event::NOTE_ON &&
                candidate.eventType == Event::NOTE_OFF);
    };
    // Two streams, the common case: merged as they come, then the held keys followed over the result, on a copy
    // so that a re-struck key (rare) can have the merge done again the careful way below.
    if (active == 2 && mergeTwoWithoutRestrike(out, cursors[0].next, cursors[0].end, cursors[1].next,
                                               cursors[1].end)) {
        return;
    }
    out.clear();
    MergeWriter<Event> writer(out);
    while (active == 2) {
        Cursor& first = cursors[0];
        Cursor& second = cursors[1];
        while (first.next != first.end && second.next != second.end) {
            // Without a branch on the choice: which stream comes next follows no pattern a predictor learns.
            const bool fromSecond = goesFirst(*second.next, *first.next);
            const Event* event = fromSecond ? second.next : first.next;
            second.next += fromSecond ? 1 : 0;
            first.next += fromSecond ? 0 : 1;
            take(writer, *event);
        }
        cursors[0] = first.next != first.end ? first : second;
        active = 1;
    }
    while (active > 1) {
        std::uint32_t chosen = 0;
        for (std::uint32_t k = 1; k < active; ++k) {
            if (goesFirst(*cursors[k].next, *cursors[chosen].next)) {
                chosen = k;
            }
        }
        take(writer, *cursors[chosen].next);
        if (++cursors[chosen].next == cursors[chosen].end) {
            --active;
            for (std::uint32_t k = chosen; k < active; ++k) {
                cursors[k] = cursors[k + 1];
            }
        }
    }
    for (const Event* event = active == 1 ? cursors[0].next : nullptr; event != nullptr && event != cursors[0].end;
         ++event) {
        take(writer, *event);
    }
}

template <typename Event>
template <typename Writer>
inline __attribute__((always_inline)) void NoteMergeProcessor<Event>::take(Writer& writer, const Event& event) noexcept
{
    const bool noteOn = event.eventType == Event::NOTE_ON;
    if ((noteOn || event.eventType == Event::NOTE_OFF) && hasKey(event)) {
        std::uint64_t& bits = mHeld[word(event.channel, event.key)];
        const std::uint64_t bit = mask(event.key);
        if (!noteOn) {
            bits &= ~bit;
        } else {
            if ((bits & bit) != 0) {
                writer.add(Event(event.time, Event::NOTE_OFF, event.channel, event.key, event.value));
            }
            bits |= bit;
        }
    }
    writer.add(event);
}

template class NoteMergeProcessor<NoteEvent>;

} // namespace engine
