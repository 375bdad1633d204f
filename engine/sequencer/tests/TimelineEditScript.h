// engine/sequencer/tests/TimelineEditScript.h — what the sequencers' concurrency tests do on the document thread:
// seeded edits of an event timeline's events as the front end makes them, each inside the current node-manager
// action, and the wait for the audio thread to apply each published batch.
#pragma once

#include "engine/sequencer/EventNodes.h"

#include "engine/model/core/EngineObject.h"
#include "engine/model/core/EventTimeline.h"

#include "engine/node/NodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ModelObject.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

namespace kst::sequencer_test {

/// How the edits are made: a new event for an index, a time to move an event to, a change of one event of the
/// caller's own, the most events the timeline may hold, and one clearing in how many turns that would clear.
struct TimelineEditScript {
    std::function<base::core::SmartPtr<orrery::core::ModelObject>(std::size_t index)> make;
    std::function<double()> time;
    std::function<void(orrery::core::ModelObject& event)> change;
    std::size_t mostEvents = 24;
    std::uint32_t clearOneIn = 8;
};

/// One edit chosen by random among an insert (below the most), a removal, a move through the event node's time
/// message, the caller's change and, now and then, the clearing of the list. In an action of the current manager.
template <typename Random>
void editAtRandom(core::EventTimeline& timeline, Random& random, const TimelineEditScript& script)
{
    const std::size_t events = timeline.getEventsCount();
    const auto pick = [&random](std::size_t count) { return static_cast<std::size_t>(random() % count); };
    switch (random() % 5) {
    case 0:
        if (events < script.mostEvents) {
            const std::size_t index = pick(events + 1);
            timeline.insertIntoEvents(script.make(index).get(), index);
        }
        break;
    case 1:
        if (events > 0) {
            const std::size_t index = pick(events);
            timeline.removeFromEvents(timeline.getEventsItem(index), index, true);
        }
        break;
    case 2:
        if (events > 0) {
            auto* time = new engine::Arguments;
            time->addDouble(script.time());
            core::EngineObject::sendMessageToNode(
                dynamic_cast<core::EngineObject&>(*timeline.getEventsItem(pick(events))).getNode(),
                core::EventNode::TIME_MESSAGE, time);
        }
        break;
    case 3:
        if (events > 0) {
            script.change(*timeline.getEventsItem(pick(events)));
        }
        break;
    default:
        if (random() % script.clearOneIn == 0) {
            timeline.removeAllEvents();
        }
        break;
    }
}

/// Publishes the manager's batch, waits until the audio thread counted it applied, then delivers the messages and
/// deletions it sent back.
inline void publishAndAwait(core::NodeManager& manager, const std::atomic<std::uint64_t>& applied,
                            std::uint64_t& published)
{
    manager.publishBatch();
    ++published;
    while (applied.load(std::memory_order_acquire) < published) {
        std::this_thread::yield();
    }
    manager.deliverComponentMessages();
}

/// Runs the actions of a concurrency test, each one published batch: in action deletionAction first
/// deleteTimeline (which lets the timeline's object and node go), then, while the timeline lives, editsPerAction
/// random edits.
template <typename Random>
void runEditActions(core::NodeManager& manager, const std::atomic<std::uint64_t>& applied, Random& random,
                    const TimelineEditScript& script, core::EventTimeline& timeline, int actions, int deletionAction,
                    int editsPerAction, const std::function<void()>& deleteTimeline)
{
    std::uint64_t published = 0;
    bool alive = true;
    for (int action = 0; action < actions; ++action) {
        manager.beginBatch();
        {
            const core::NodeManager::CurrentScope scope(&manager);
            if (action == deletionAction) {
                deleteTimeline();
                alive = false;
            }
            for (int edit = 0; edit < editsPerAction && alive; ++edit) {
                editAtRandom(timeline, random, script);
            }
        }
        // The released nodes are deleted after their objects, each once.
        publishAndAwait(manager, applied, published);
    }
}

} // namespace kst::sequencer_test
