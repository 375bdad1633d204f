// The frame merge of the note devices' chain outputs: per frame, the outputs in the order taken; an output whose
// events leave frame order, or lie before or past the block, stops forwarding from there; a full target drops and
// counts; nothing is allocated.
#include "engine/devices/NoteOutputMerge.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kst::core {
namespace {

using engine::NoteEvent;

/// (output, key) of a merged event: the key tells the event apart within its output.
using Merged = std::vector<std::pair<std::int32_t, std::int32_t>>;

/// Events at times (in 1/256 frame), keys 0, 1, ... in order; the output's number rides on the channel.
std::unique_ptr<engine::EventBuffer<NoteEvent>> outputAt(std::int32_t output, const std::vector<std::int32_t>& times)
{
    auto events = std::make_unique<engine::EventBuffer<NoteEvent>>(64);
    std::int32_t key = 0;
    for (const std::int32_t time : times) {
        events->add(NoteEvent(time, NoteEvent::NOTE_ON, output, key++, 0.5f));
    }
    return events;
}

TEST(NoteOutputMergeTest, EachFrameTakesTheOutputsInOrderAndAnOutputStopsWhereItLeavesFrameOrder)
{
    constexpr std::int32_t F = 256;
    const struct {
        const char* name;
        std::vector<std::vector<std::int32_t>> outputs;
        std::uint32_t frames;
        Merged merged;
    } rows[] = {
        {"two outputs at frames 3 and 5", {{3 * F, 5 * F}, {3 * F, 5 * F}}, 64, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {"several events of one frame stay together, sub-frame times alike",
         {{3 * F + 200, 3 * F + 10, 4 * F}, {3 * F}}, 64, {{0, 0}, {0, 1}, {1, 0}, {0, 2}}},
        {"an output out of frame order stops at that event", {{5 * F, 2 * F, 9 * F}, {2 * F, 9 * F}}, 64,
         {{1, 0}, {0, 0}, {1, 1}}},
        {"events before the block stop their output at once", {{-F, 0}, {0}}, 64, {{1, 0}}},
        {"the block's last frame is the last forwarded", {{63 * F, 64 * F}, {64 * F + 3}}, 64, {{0, 0}}},
        {"times far apart at both ends", {{INT32_MIN}, {0, INT32_MAX}}, 64, {{1, 0}}},
        {"no frames forward nothing", {{0}}, 0, {}},
        {"an empty output between two", {{1 * F}, {}, {0, 1 * F}}, 8, {{2, 0}, {0, 0}, {2, 1}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::unique_ptr<engine::EventBuffer<NoteEvent>>> outputs;
        NoteOutputMerge merge;
        for (std::size_t index = 0; index < row.outputs.size(); ++index) {
            outputs.push_back(outputAt(static_cast<std::int32_t>(index), row.outputs[index]));
            merge.take(outputs.back().get());
        }
        merge.take(nullptr);
        EXPECT_EQ(merge.getCount(), row.outputs.size());
        engine::EventBuffer<NoteEvent> into(64);
        {
            const engine::tests::AllocationCounter counter;
            merge.mergeInto(into, row.frames);
            EXPECT_EQ(counter.getCount(), 0u);
        }
        Merged merged;
        for (std::uint32_t index = 0; index < into.getCount(); ++index) {
            merged.emplace_back(into[index].channel, into[index].key);
        }
        EXPECT_EQ(merged, row.merged);
    }
}

TEST(NoteOutputMergeTest, AFullTargetDropsAndCountsAndOutputsPastTheRoomAreLeftOut)
{
    std::vector<std::unique_ptr<engine::EventBuffer<NoteEvent>>> outputs;
    NoteOutputMerge merge;
    for (std::size_t index = 0; index < NoteOutputMerge::MAX_OUTPUTS + 2; ++index) {
        outputs.push_back(outputAt(static_cast<std::int32_t>(index), {0}));
        merge.take(outputs.back().get());
    }
    EXPECT_EQ(merge.getCount(), NoteOutputMerge::MAX_OUTPUTS);
    engine::EventBuffer<NoteEvent> into(4);
    merge.mergeInto(into, 16);
    EXPECT_EQ(into.getCount(), 4u);
    EXPECT_EQ(into[3].channel, 3);
    EXPECT_EQ(into.getDroppedCount(), NoteOutputMerge::MAX_OUTPUTS - 4);
}

} // namespace
} // namespace kst::core
