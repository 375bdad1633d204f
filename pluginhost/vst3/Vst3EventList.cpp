/*
 * Keeps events in a vector: addEvent appends a copy and getEvent copies one back by position.
 */
#include "pluginhost/vst3/Vst3EventList.h"

namespace pluginhost {

using namespace Steinberg;

Vst3EventList::Vst3EventList(std::size_t capacity)
{
    // Reserving adds no events: the count starts at 0, and additions up to capacity need no
    // allocation.
    mEvents.reserve(capacity);
}

int32 Vst3EventList::getEventCount()
{
    return static_cast<int32>(mEvents.size());
}

tresult Vst3EventList::getEvent(int32 index, Vst::Event& e)
{
    if (isNullReference(e)) {
        return kInvalidArgument;
    }
    if (index < 0 || static_cast<std::size_t>(index) >= mEvents.size()) {
        return kResultFalse;
    }
    e = mEvents[static_cast<std::size_t>(index)];
    return kResultOk;
}

tresult Vst3EventList::addEvent(Vst::Event& e)
{
    if (isNullReference(e)) {
        return kInvalidArgument;
    }
    mEvents.push_back(e);
    return kResultOk;
}

} // namespace pluginhost
