#include "engine/processors/NoteMergeProcessor.h"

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
bool NoteMergeProcessor<Event>::mergeTwoUntilRestrike(EventBuffer<Event>& out, const Event*& firstNext,
                                                      const Event* firstEnd, const Event*& secondNext,
                                                      const Event* secondEnd) noexcept
{
    // Copies in registers: a held byte's store could alias the callers' cursors.
    const Event* first = firstNext;
    const Event* second = secondNext;
    const auto count = static_cast<std::uint32_t>((firstEnd - first) + (secondEnd - second));
    if (!roomFor(out, count)) {
        return false;
    }
    Event* const records = &out[0];
    Event* to = records;
    // Appends event and follows its held key; false, with nothing written or changed, for a held key struck
    // again. Records holding no key touch no byte.
    const auto append = [this, &to](const Event& event) noexcept {
        const auto type = static_cast<std::uint32_t>(event.eventType);
        const auto key = static_cast<std::uint32_t>(event.key);
        if (type <= Event::NOTE_OFF && key < 128) {
            const std::uint32_t at = slot(event.channel, static_cast<std::int32_t>(key));
            const std::uint32_t noteOn = type ^ 1u;
            if (__builtin_expect((noteOn & mHeld[at]) != 0, 0)) {
                return false;
            }
            mHeld[at] = static_cast<std::uint8_t>(noteOn);
        }
        *to++ = event;
        return true;
    };
    // Out keeps what was merged, the callers' cursors move past it.
    const auto handBack = [&]() noexcept {
        out.setCount(static_cast<std::uint16_t>(to - records));
        firstNext = first;
        secondNext = second;
    };
    // Until one stream has fewer records left than this many, neither runs out: the loop tests one bound only.
    for (;;) {
        const std::size_t safe =
            std::min(static_cast<std::size_t>(firstEnd - first), static_cast<std::size_t>(secondEnd - second));
        if (safe == 0) {
            break;
        }
        for (const Event* stop = to + safe; to != stop;) {
            if (second->time < first->time ||
                (second->time == first->time && first->eventType == Event::NOTE_ON &&
                 second->eventType == Event::NOTE_OFF)) {
                if (!append(*second)) {
                    handBack();
                    return false;
                }
                ++second;
            } else {
                if (!append(*first)) {
                    handBack();
                    return false;
                }
                ++first;
            }
        }
    }
    const Event*& rest = first != firstEnd ? first : second;
    for (const Event* restEnd = first != firstEnd ? firstEnd : secondEnd; rest != restEnd; ++rest) {
        if (!append(*rest)) {
            handBack();
            return false;
        }
    }
    handBack();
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
    // The inputs that have events, in inport order: ties go to the first of them.
    Cursor cursors[MAX_INPORTS];
    std::uint32_t active = 0;
    for (const EventInport* inport : mInputs) {
        const EventBuffer<Event>* in = inputEvents<Event>(inport);
        if (in != nullptr && in->getCount() != 0) {
            const Event* records = &(*in)[0];
            cursors[active++] = {records, records + in->getCount()};
        }
    }
    if (active == 0) {
        return;
    }
    // Two streams, the common case: merged as they come, the held keys following record by record, up to a
    // re-struck key (rare), from which the careful merge goes on, appending to what is merged. One stream with
    // room for an inserted note-off before each record is written straight.
    if (active == 2 && mergeTwoUntilRestrike(out, cursors[0].next, cursors[0].end, cursors[1].next,
                                             cursors[1].end)) {
        return;
    }
    if (active == 1 && mergeOneStraight(out, cursors[0].next, cursors[0].end)) {
        return;
    }
    mergeCarefully(out, cursors, active);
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
void NoteMergeProcessor<Event>::mergeCarefully(EventBuffer<Event>& out, Cursor* cursors, std::uint32_t active) noexcept
{
    const auto goesFirst = [](const Event& candidate, const Event& current) noexcept {
        return candidate.time < current.time ||
               (candidate.time == current.time && current.eventType == Event::NOTE_ON &&
                candidate.eventType == Event::NOTE_OFF);
    };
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
