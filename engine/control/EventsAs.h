// engine/control/EventsAs.h — an event buffer read as the records a value node expects: a buffer carrying
// records of another size (a miswired port, another lane kind) is read as none rather than misread.
//
// Any thread; no allocation.
#pragma once

#include "engine/graph/EventBuffer.h"

namespace kst::core {

/// events as a buffer of Event records; null for a null buffer or one of records of another size.
template <typename Event>
const engine::EventBuffer<Event>* eventsAs(const engine::EventBufferBase* events) noexcept
{
    return events != nullptr && events->getElementSize() == sizeof(Event)
               ? static_cast<const engine::EventBuffer<Event>*>(events)
               : nullptr;
}

} // namespace kst::core
