#include "engine/dsp/processors/NoteMergeProcessor.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventWriter.h"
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

/// The events an inport reads as records of Event; null for none or records of another size.
template <typename Event>
const EventBuffer<Event>* inputEvents(const EventInport* inport) noexcept
{
    const EventBufferBase* buffer = inport->getBuffer();
    return buffer != nullptr && buffer->getElementSize() == sizeof(Event)
               ? static_cast<const EventBuffer<Event>*>(buffer)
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
    for (std::uint32_t index = 0; index < getNumInports(); ++index) {
        mInputs.push_back(static_cast<const EventInport*>(getInport(index)));
    }
    mOutputEvents = static_cast<EventOutport*>(getOutport(0))->getBuffer();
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

/// Room for count records in out, its capacity doubled as often as appending them one by one would double it;
/// false when it cannot get that room (beyond the largest capacity, or no memory).
template <typename Event>
bool roomFor(EventBuffer<Event>& out, std::uint32_t count) noexcept
{
    if (count <= out.getCapacity()) {
        return true;
    }
    if (count > EventBufferBase::MAX_CAPACITY) {
        return false;
    }
    std::uint32_t capacity = std::max<std::uint32_t>(1u, out.getCapacity());
    while (capacity < count) {
        capacity *= 2u;
    }
    try {
        out.reserve(static_cast<std::uint16_t>(std::min<std::uint32_t>(capacity, EventBufferBase::MAX_CAPACITY)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace

template <typename Event>
bool NoteMergeProcessor<Event>::mergeTwoWithoutRestrike(EventBuffer<Event>& out, const Event* first,
                                                        const Event* firstEnd, const Event* second,
                                                        const Event* secondEnd) noexcept
{
    const auto count = static_cast<std::uint32_t>((firstEnd - first) + (secondEnd - second));
    if (!roomFor(out, count)) {
        return false;
    }
    // Beyond this many records the careful merge serves: the bytes a rollback needs are kept on the stack.
    constexpr std::uint32_t MOST_FOLLOWED = 1024;
    if (count > MOST_FOLLOWED) {
        return false;
    }
    Event* records = &out[0];
    // Each note record's key byte is written as the record is, its earlier value kept for the rare re-struck key,
    // which takes every byte back and leaves the block to the careful merge. Records holding no key touch no byte.
    std::uint8_t before[MOST_FOLLOWED];
    std::uint32_t restruck = 0;
    Event* to = records;
    std::uint8_t* kept = before;
    const auto append = [this, &to, &kept, &restruck](const Event& event) noexcept {
        *to++ = event;
        const auto type = static_cast<std::uint32_t>(event.eventType);
        const auto key = static_cast<std::uint32_t>(event.key);
        if (type <= Event::NOTE_OFF && key < 128) {
            const std::uint32_t at = slot(event.channel, static_cast<std::int32_t>(key));
            const std::uint32_t was = mHeld[at];
            const std::uint32_t noteOn = type ^ 1u;
            *kept = static_cast<std::uint8_t>(was);
            restruck |= noteOn & was;
            mHeld[at] = static_cast<std::uint8_t>(noteOn);
        }
        ++kept;
    };
    // Until one stream has fewer records left than this many, neither runs out: the loop tests one bound only.
    for (;;) {
        const auto firstLeft = static_cast<std::size_t>(firstEnd - first);
        const auto secondLeft = static_cast<std::size_t>(secondEnd - second);
        const std::size_t safe = std::min(firstLeft, secondLeft);
        if (safe == 0) {
            break;
        }
        for (const std::uint8_t* stop = kept + safe; kept != stop;) {
            if (second->time < first->time ||
                (second->time == first->time && first->eventType == Event::NOTE_ON &&
                 second->eventType == Event::NOTE_OFF)) {
                append(*second++);
            } else {
                append(*first++);
            }
        }
    }
    for (const Event* rest = first != firstEnd ? first : second, *restEnd = first != firstEnd ? firstEnd : secondEnd;
         rest != restEnd; ++rest) {
        append(*rest);
    }
    auto written = static_cast<std::uint32_t>(to - records);
    if (restruck != 0) {
        // Last written first, so that a slot written twice ends as it began.
        while (written-- != 0) {
            const Event& event = records[written];
            const auto type = static_cast<std::uint32_t>(event.eventType);
            const auto key = static_cast<std::uint32_t>(event.key);
            if (type <= Event::NOTE_OFF && key < 128) {
                mHeld[slot(event.channel, static_cast<std::int32_t>(key))] = before[written];
            }
        }
        return false;
    }
    out.setCount(static_cast<std::uint16_t>(written));
    return true;
}

template <typename Event>
void NoteMergeProcessor<Event>::mergeNotes(const Context*)
{
    // The ports kept when made, not looked up again: a merge runs in every chain's block.
    if (mOutputEvents == nullptr || mOutputEvents->getElementSize() != sizeof(Event)) {
        return;
    }
    EventBuffer<Event>& out = *static_cast<EventBuffer<Event>*>(mOutputEvents);
    out.clear();
    // The constructor refuses more than MAX_INPORTS.
    const auto inports = static_cast<std::uint32_t>(mInputs.size());
    if (inports == 0) {
        return;
    }
    if (inports == 1) {
        const EventBuffer<Event>* in = inputEvents<Event>(mInputs[0]);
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
    // Two inports, a chain's: both streams read without the table of cursors, which a block of a few records
    // would spend more time setting up than merging.
    if (inports == 2) {
        const EventBuffer<Event>* first = inputEvents<Event>(mInputs[0]);
        const EventBuffer<Event>* second = inputEvents<Event>(mInputs[1]);
        const std::uint32_t firstCount = first != nullptr ? first->getCount() : 0u;
        const std::uint32_t secondCount = second != nullptr ? second->getCount() : 0u;
        if (firstCount == 0 && secondCount == 0) {
            return;
        }
        if (firstCount == 0 || secondCount == 0) {
            const Event* only = firstCount != 0 ? &(*first)[0] : &(*second)[0];
            if (mergeOneStraight(out, only, only + firstCount + secondCount)) {
                return;
            }
        } else if (mergeTwoWithoutRestrike(out, &(*first)[0], &(*first)[0] + firstCount, &(*second)[0],
                                           &(*second)[0] + secondCount)) {
            return;
        }
        mergeCarefully(out, false);
        return;
    }
    mergeCarefully(out, true);
}

template <typename Event>
bool NoteMergeProcessor<Event>::mergeOneStraight(EventBuffer<Event>& out, const Event* first,
                                                 const Event* end) noexcept
{
    if (2u * static_cast<std::uint32_t>(end - first) > out.getCapacity()) {
        return false;
    }
    Event* const records = &out[0];
    Event* to = records;
    for (const Event* event = first; event != end; ++event) {
        const auto type = static_cast<std::uint32_t>(event->eventType);
        const auto key = static_cast<std::uint32_t>(event->key);
        if (type <= Event::NOTE_OFF && key < 128) {
            std::uint8_t& held = mHeld[slot(event->channel, static_cast<std::int32_t>(key))];
            if (type == Event::NOTE_ON && held != 0) {
                *to++ = Event(event->time, Event::NOTE_OFF, event->channel, event->key, event->value);
            }
            held = static_cast<std::uint8_t>(type ^ 1u);
        }
        *to++ = *event;
    }
    out.setCount(static_cast<std::uint16_t>(to - records));
    return true;
}

template <typename Event>
void NoteMergeProcessor<Event>::mergeCarefully(EventBuffer<Event>& out, bool tryStraight) noexcept
{
    // The inputs that still have events, in inport order: ties go to the first of them.
    struct Cursor {
        const Event* next;
        const Event* end;
    };
    Cursor cursors[MAX_INPORTS];
    std::uint32_t active = 0;
    for (const EventInport* inport : mInputs) {
        const EventBuffer<Event>* in = inputEvents<Event>(inport);
        if (in != nullptr && in->getCount() != 0) {
            const Event* first = &(*in)[0];
            cursors[active++] = {first, first + in->getCount()};
        }
    }
    if (active == 0) {
        return;
    }
    const auto goesFirst = [](const Event& candidate, const Event& current) noexcept {
        return candidate.time < current.time ||
               (candidate.time == current.time && current.eventType == Event::NOTE_ON &&
                candidate.eventType == Event::NOTE_OFF);
    };
    // Two streams, the common case: merged as they come, the held keys following record by record and their
    // earlier bytes kept, so that a re-struck key (rare) can have the merge done again the careful way below.
    // One stream with room for an inserted note-off before each record is written straight.
    if (tryStraight && ((active == 2 && mergeTwoWithoutRestrike(out, cursors[0].next, cursors[0].end,
                                                                cursors[1].next, cursors[1].end)) ||
                        (active == 1 && mergeOneStraight(out, cursors[0].next, cursors[0].end)))) {
        return;
    }
    out.clear();
    EventWriter<Event, WhenFull::GROW> writer(out);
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
        std::uint8_t& held = mHeld[slot(event.channel, event.key)];
        if (noteOn && held != 0) {
            writer.add(Event(event.time, Event::NOTE_OFF, event.channel, event.key, event.value));
        }
        held = noteOn ? 1 : 0;
    }
    writer.add(event);
}

template class NoteMergeProcessor<NoteEvent>;

} // namespace engine
