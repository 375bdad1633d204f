// 1,000 event inserts and as many removals applied to an event timeline's node with four sequencers in its slots,
// beside the same inserts and erasures on a plain vector with the same room reserved, in the same run: the node's
// edits, which tell four sequencers of each, should cost no more than twice the vector's (goal ≤ 2×) and make no
// heap call while the list stays within its reserved room ("heap calls" 0).
#include "engine/sequencer/EventNodes.h"
#include "engine/sequencer/EventTimelineObserver.h"
#include "engine/sequencer/TimelineNodes.h"

#include "engine/dsp/tests/AllocationCounter.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using kst::core::EngineObjectNode;
using kst::core::EventTimelineNode;

/// Events in the list at most: within the node's reserved room.
constexpr std::size_t EVENTS = 20;
/// Rounds of EVENTS inserts, then EVENTS removals: 1,000 of each.
constexpr std::size_t ROUNDS = 50;

/// A sequencer that keeps the count and the last index it heard of, as a real one keeps its read position.
class CountingSequencer final : public kst::core::EventTimelineObserver {
public:
    void detachTimeline() override {}
    void eventAdded(std::uint32_t index, EngineObjectNode*) override { mCount += 1 + index; }
    void eventRemoved(std::uint32_t index, EngineObjectNode*) override { mCount -= 1 + index; }
    void allEventsChanged() override {}
    void eventChanged(kst::core::EventNode&, bool) override {}
    void setLoopSource(const kst::core::CueMarkerTimelineNode*) override {}

    std::int64_t mCount = 0;
};

/// Where round r's i-th insert and removal go: spread over the list, never past its end.
std::size_t insertAt(std::size_t round, std::size_t i)
{
    return (round * 7 + i * 3) % (i + 1);
}
std::size_t removeAt(std::size_t round, std::size_t left)
{
    return (round * 5 + left * 11) % left;
}

/// The events the edits move, out of any list.
std::vector<std::unique_ptr<kst::core::EventNode>> makeEvents()
{
    std::vector<std::unique_ptr<kst::core::EventNode>> events;
    for (std::size_t i = 0; i < EVENTS; ++i) {
        events.push_back(std::make_unique<kst::core::EventNode>(nullptr, engine::BeatTime(), engine::BeatTime()));
    }
    return events;
}

/// Each iteration runs ROUNDS of EVENTS insert(event, index) calls, then EVENTS remove(index) calls.
template <typename Insert, typename Remove>
void editRounds(benchmark::State& state, Insert insert, Remove remove)
{
    const std::vector<std::unique_ptr<kst::core::EventNode>> events = makeEvents();
    const engine::tests::AllocationCounter heap;
    for (auto _ : state) {
        for (std::size_t round = 0; round < ROUNDS; ++round) {
            for (std::size_t i = 0; i < EVENTS; ++i) {
                insert(events[i].get(), insertAt(round, i));
            }
            for (std::size_t left = EVENTS; left > 0; --left) {
                remove(removeAt(round, left));
            }
        }
        benchmark::ClobberMemory();
    }
    state.counters["heap calls"] = static_cast<double>(heap.getCount());
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(2 * EVENTS * ROUNDS));
}

void timelineNodeEdits(benchmark::State& state)
{
    // The sequencers outlive the node, which tells them when it goes.
    CountingSequencer sequencers[4];
    EventTimelineNode node(nullptr, nullptr);
    for (CountingSequencer& sequencer : sequencers) {
        node.addObserver(sequencer);
    }
    editRounds(
        state,
        [&node](EngineObjectNode* event, std::size_t index) {
            node.addChildNode(EventTimelineNode::EVENTS, event, index);
        },
        [&node](std::size_t index) {
            node.removeChildNode(EventTimelineNode::EVENTS, node.getEvents().at(index), index);
        });
    benchmark::DoNotOptimize(sequencers[3].mCount);
}

void reservedVectorEdits(benchmark::State& state)
{
    std::vector<EngineObjectNode*> list;
    list.reserve(EventTimelineNode::RESERVED_CHILDREN);
    editRounds(
        state,
        [&list](EngineObjectNode* event, std::size_t index) {
            list.insert(list.begin() + static_cast<std::ptrdiff_t>(index), event);
        },
        [&list](std::size_t index) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(index)); });
}

} // namespace

BENCHMARK(reservedVectorEdits);
BENCHMARK(timelineNodeEdits);
