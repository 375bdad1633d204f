// pluginhost/vst3/Vst3EventList.h — the host's IEventList: the events of one process call, stored by value in
// the order added. Used by one audio thread at a time; adding allocates only when the array grows.
#pragma once

#include "pluginhost/vst3/Vst3Object.h"
#include "pluginhost/vst3/Vst3Processing.h"

#include <vector>

namespace pluginhost {

class Vst3EventList final : public Vst3Object<Steinberg::Vst::IEventList> {
public:
    /// An empty list with room for `capacity` events before it grows.
    explicit Vst3EventList(std::size_t capacity = 0);

    Steinberg::int32 getEventCount() override;
    /// Copies event `index` when 0 <= index < count; kResultFalse otherwise.
    Steinberg::tresult getEvent(Steinberg::int32 index, Steinberg::Vst::Event& e) override;
    Steinberg::tresult addEvent(Steinberg::Vst::Event& e) override;

    /// Forgets the events and keeps the room.
    void clear() noexcept { mEvents.clear(); }
    const std::vector<Steinberg::Vst::Event>& getEvents() const noexcept { return mEvents; }

private:
    std::vector<Steinberg::Vst::Event> mEvents;
};

} // namespace pluginhost
