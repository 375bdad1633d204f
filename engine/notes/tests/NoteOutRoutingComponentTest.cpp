// A MIDI-out routing component publishes the notes that reach it through its selectable note source, on the
// channel its channel input says, block by block.
#include "engine/routing/RoutingComponentNodes.h"

#include "engine/notes/NoteDestinationNodes.h"
#include "engine/notes/NoteSourceNodes.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace kst::core {
namespace {

TEST(NoteOutRoutingComponentTest, TheChannelInputSetsThePublishedChannelFromItsBlockMinusOneForAllAndAChannelOutsideKeeps)
{
    auto* published = new SelectableNoteSourceNode(nullptr, 2, 0);
    EngineDeviceMidiNoteDestinationNode device(nullptr);
    // Attached by hand, so that the device's mask shows what the component does to the published
    // channel.
    published->attach(&device);
    NoteOutDestinationRoutingComponentNode midiOut(nullptr, published);
    engine::EventOutport notes(std::make_unique<engine::EventBuffer<engine::NoteEvent>>(8));
    engine::EventOutport channels(std::make_unique<engine::EventBuffer<engine::IntEvent>>(4));
    midiOut.connectInport(0, &notes);
    midiOut.connectInport(1, &channels);
    EXPECT_EQ(published->getNoteOutport(), &notes) << "what reaches the component is the source's";
    midiOut.refreshProcessFunc();
    engine::Context context;
    context.blockFrames = 64;

    // The rows run in order on one component, each starting from the channel the last one left.
    // Going from 2 to 5 marks 4 | 32 = 36, and a second 5 marks nothing. 16 and -2 lie outside -1
    // to 15 and keep 5. -1 marks only the old channel, as all channels together have no bit; the 0
    // after it marks just bit 0.
    const struct {
        std::int32_t value;   // -100: no event in the block
        std::int32_t channel;
        std::uint64_t marked;
    } blocks[] = {
        {-100, 2, 0},
        {5, 5, (1u << 2) | (1u << 5)},
        {5, 5, 0},
        {16, 5, 0},
        {-2, 5, 0},
        {-1, SelectableNoteSourceNode::ALL_CHANNELS, 1u << 5},
        {0, 0, 1u},
    };
    for (const auto& block : blocks) {
        SCOPED_TRACE(block.value);
        auto& events = *channels.getEvents<engine::IntEvent>();
        events.clear();
        if (block.value != -100) {
            events.add(engine::IntEvent{0, block.value});
        }
        // Emptied before each block, so the mask read afterwards belongs to this row alone.
        device.takeChangedChannels();
        midiOut.getProcessFunc()(&context);
        EXPECT_EQ(published->getMidiChannel(), block.channel);
        EXPECT_EQ(device.getChangedChannels(), block.marked) << "only a change is told";
    }
    // Undoes the attachment made by hand while both objects still exist.
    published->detach(&device);
}

} // namespace
} // namespace kst::core
