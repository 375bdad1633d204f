// engine/sequencer/EventTimelineObserver.h — what a sequencer that reads an event timeline's node on the audio thread
// hears of it. The node calls these while the audio thread applies an edit batch, before the block in which the
// sequencer reads the node again, so a sequencer never sees a half-applied edit.
//
// A sequencer enters one of the node's four slots (EventTimelineNode::addReader) and leaves it when it moves to
// another node or goes, unless the node has already told it detachTimeline. One that finds every slot taken reads
// the node all the same: it hears none of the edits, but the node keeps it on a list of its own so that it too is
// told detachTimeline, and so never reads a node that went. Audio thread only.
#pragma once

#include <cstdint>

namespace kst::core {

class CueMarkerTimelineNode;
class EngineObjectNode;
class EventNode;

class EventTimelineObserver {
public:
    /// The node goes: the sequencer must not read it or leave its slot from now on.
    virtual void detachTimeline() = 0;
    /// event now stands at index of the events; the ones from index on have moved one place up.
    virtual void eventAdded(std::uint32_t index, EngineObjectNode* event) = 0;
    /// event, still at index, is about to leave the events; the node does not delete it.
    virtual void eventRemoved(std::uint32_t index, EngineObjectNode* event) = 0;
    /// Any event may have changed: the sequencer reads the events again.
    virtual void allEventsChanged() = 0;
    /// event changed; its place in the list did not. valueChanged: what it sends changed (a point's value, a
    /// time signature's fields), so an entry that plays it starts again; otherwise its time or duration moved.
    virtual void eventChanged(EventNode& event, bool valueChanged) = 0;
    /// The cue-marker timeline whose loop switch and loop region the sequencer follows; null for none.
    virtual void setLoopSource(const CueMarkerTimelineNode* loopSource) = 0;

protected:
    ~EventTimelineObserver() = default;

private:
    friend class EventTimelineNode;
    /// The next of its node's readers without a slot; meaningful only while the node lists it.
    EventTimelineObserver* mNextUnslotted = nullptr;
};

} // namespace kst::core
