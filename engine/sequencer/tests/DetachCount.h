// engine/sequencer/tests/DetachCount.h — a reader of an event timeline's node that hears only its end: it counts
// the detachTimeline calls, since a node must tell each reader once, never twice.
#pragma once

#include "engine/sequencer/EventTimelineObserver.h"

#include <cstdint>

namespace kst::sequencer_test {

class DetachCount final : public core::EventTimelineObserver {
public:
    void detachTimeline() override { ++count; }
    void eventAdded(std::uint32_t, core::EngineObjectNode*) override {}
    void eventRemoved(std::uint32_t, core::EngineObjectNode*) override {}
    void allEventsChanged() override {}
    void eventChanged(core::EventNode&, bool) override {}
    void setLoopSource(const core::CueMarkerTimelineNode*) override {}

    int count = 0;
};

} // namespace kst::sequencer_test
