#include "engine/dsp/processors/NoteMergeProcessor.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"

#include "base/core/Exception.h"
#include "base/core/String.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace engine {

namespace {

template <typename Event>
const EventBuffer<Event>* inputEvents(Inport* inport) noexcept
{
    const auto* events = dynamic_cast<const EventInport*>(inport);
    const EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    return buffer != nullptr && buffer->getElementSize() == sizeof(Event)
               ? static_cast<const EventBuffer<Event>*>(buffer)
               : nullptr;
}

template <typename Event>
EventBuffer<Event>* outputEvents(Outport* outport) noexcept
{
    auto* events = dynamic_cast<EventOutport*>(outport);
    EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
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

template <typename Event>
void NoteMergeProcessor<Event>::append(EventBuffer<Event>& out, const Event& event) noexcept
{
    if (out.getCount() == out.getCapacity() && out.getCapacity() < EventBufferBase::MAX_CAPACITY) {
        const std::uint32_t doubled = std::max<std::uint32_t>(1u, 2u * out.getCapacity());
        try {
            out.reserve(static_cast<std::uint16_t>(std::min<std::uint32_t>(doubled, EventBufferBase::MAX_CAPACITY)));
        } catch (const std::bad_alloc&) {
            // The buffer stays full: add drops the event and counts it.
        }
    }
    out.add(event);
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
    const EventBuffer<Event>* inputs[MAX_INPORTS];
    std::uint32_t positions[MAX_INPORTS];
    for (std::uint32_t i = 0; i < inports; ++i) {
        inputs[i] = inputEvents<Event>(getInport(i));
        positions[i] = 0;
    }
    for (;;) {
        std::int32_t chosen = -1;
        const Event* next = nullptr;
        for (std::uint32_t i = 0; i < inports; ++i) {
            if (inputs[i] == nullptr || positions[i] >= inputs[i]->getCount()) {
                continue;
            }
            const Event& candidate = (*inputs[i])[positions[i]];
            if (next == nullptr || candidate.time < next->time ||
                (candidate.time == next->time && next->eventType == Event::NOTE_ON &&
                 candidate.eventType == Event::NOTE_OFF)) {
                chosen = static_cast<std::int32_t>(i);
                next = &candidate;
            }
        }
        if (next == nullptr) {
            return;
        }
        ++positions[chosen];
        const Event& event = *next;
        if (!hasKey(event) || (event.eventType != Event::NOTE_ON && event.eventType != Event::NOTE_OFF)) {
            append(out, event);
        } else if (event.eventType == Event::NOTE_OFF) {
            mHeld.reset(bit(event.channel, event.key));
            append(out, event);
        } else {
            const std::uint32_t held = bit(event.channel, event.key);
            if (mHeld[held]) {
                append(out, Event(event.time, Event::NOTE_OFF, event.channel, event.key, event.value));
            }
            mHeld.set(held);
            append(out, event);
        }
    }
}

template class NoteMergeProcessor<NoteEvent>;

} // namespace engine
