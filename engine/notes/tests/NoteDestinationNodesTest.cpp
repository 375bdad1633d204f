/*
 * Drives note destinations and selectable sources by hand, with no graph or audio thread: a test
 * fills each source's event buffer, runs the destination for one block and compares the merged
 * output. The fixture's tests check the merge order and the note-offs a destination owes for
 * sources that have left its list. The device tests check the link back from a source to the
 * destinations holding it, through which a channel change ends up as bits in a mask. That mask
 * gathers bits until it is taken, so it is emptied before a step whose own bits are to be read.
 * The last test looks at a source on its own.
 */
#include "engine/notes/NoteDestinationNodes.h"
#include "engine/notes/NoteSourceNodes.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/Outport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <tuple>
#include <vector>

namespace kst::core {
namespace {

using engine::NoteEvent;

/// A selectable source whose notes the test writes, as its owner would.
struct FedSource {
    // The node is handed the address of this object's own outport, so a FedSource has to stay
    // where it was built.
    explicit FedSource(std::int32_t channel = SelectableNoteSourceNode::ALL_CHANNELS) : node(nullptr, channel, 0)
    {
        node.setNoteOutport(&outport);
    }

    // Replaces the block's events. They stay in the buffer until the next call, so a test plays an
    // empty list before a further block, or the same notes would be merged again.
    void play(std::vector<NoteEvent> events)
    {
        auto& buffer = *outport.getEvents<NoteEvent>();
        buffer.clear();
        for (const NoteEvent& event : events) {
            buffer.add(event);
        }
    }

    // Declared before the node, so it is built first and destroyed last, and the address the node
    // holds stays valid for the node's whole life.
    engine::EventOutport outport{std::make_unique<NoteEventBuffer>(32)};
    SelectableNoteSourceNode node;
};

// Event times count 1/256 of a frame, so frame 3 becomes 768.
NoteEvent on(std::int32_t frame, std::int32_t channel, std::int32_t key)
{
    return NoteEvent(frame * 256, NoteEvent::NOTE_ON, channel, key, 1.0f);
}

/// (time, type, channel, key, velocity) of every output event.
using Seen = std::tuple<std::int32_t, std::int32_t, std::int32_t, std::int32_t, float>;

// Copies the events into tuples, so that one comparison covers their number, their order and the
// fields together.
std::vector<Seen> outputOf(const NoteDestinationNode& node)
{
    std::vector<Seen> seen;
    for (std::uint32_t index = 0; index < node.getOutput().getCount(); ++index) {
        const NoteEvent& event = node.getOutput()[index];
        seen.emplace_back(event.time, event.eventType, event.channel, event.key, event.value);
    }
    return seen;
}

void sendInt(EngineObjectNode& node, std::uint32_t messageId, std::int32_t value)
{
    engine::Arguments arguments;
    arguments.addInt32(value);
    node.handleMessage(messageId, &arguments);
}

// Members are destroyed in reverse order: the destination goes first, while the two fixture
// sources still exist.
class NoteDestinationNodeTest : public ::testing::Test {
protected:
    engine::Context mContext;
    FedSource mFirst;
    FedSource mSecond;
    NoteDestinationNode mNode{nullptr};
};

TEST_F(NoteDestinationNodeTest, MergesSourcesByTimeWithTiesInListOrder)
{
    mNode.insertSource(0, &mFirst.node);
    mNode.insertSource(1, &mSecond.node);
    mFirst.play({on(0, 0, 10), on(5, 0, 11)});
    mSecond.play({on(0, 0, 20), on(3, 0, 21), on(5, 0, 22)});
    mNode.processf(&mContext);
    std::vector<std::int32_t> keys;
    for (const Seen& seen : outputOf(mNode)) {
        keys.push_back(std::get<3>(seen));
    }
    // Frame 0 holds 10 and 20, and the source at index 0 goes first; 21 stands alone at frame 3;
    // at frame 5 the tie puts 11 before 22.
    EXPECT_EQ(keys, (std::vector<std::int32_t>{10, 20, 21, 11, 22}));
}

TEST_F(NoteDestinationNodeTest, TheNotesOfASourceThatWentEndAtTheNextBlocksStartWhateverSourcesStayOrCome)
{
    FedSource third;
    FedSource later;
    mNode.insertSource(0, &mFirst.node);
    mNode.insertSource(1, &mSecond.node);
    mNode.insertSource(2, &third.node);
    // Each source has its own channel and key, so a later note-off shows which source it belongs
    // to.
    mFirst.play({on(3, 0, 10)});
    mSecond.play({on(4, 9, 20)});
    third.play({on(5, 1, 30)});
    mNode.processf(&mContext);
    // From here on no source plays anything, so the events in later blocks are note-offs the
    // destination makes itself.
    mFirst.play({});
    mSecond.play({});
    third.play({});

    // A source inserted in front moves the others down the list; the third one, now at 3, goes.
    mNode.insertSource(0, &later.node);
    mNode.removeSource(3);
    // Removal only leaves a release pending. The next processf turns it into a note-off at time 0
    // with velocity 0.5.
    EXPECT_TRUE(mNode.isReleasePending());
    mNode.processf(&mContext);
    EXPECT_EQ(outputOf(mNode), (std::vector<Seen>{{0, NoteEvent::NOTE_OFF, 1, 30, 0.5f}}));
    EXPECT_TRUE(mNode.getHeldNotes().contains(9, 20)) << "the notes of the sources that stay sound on";
    EXPECT_TRUE(mNode.getHeldNotes().contains(0, 10));

    // The second goes while others stay, and another comes before the next block: its note still ends.
    mNode.removeSource(2);
    // The list was later, first, second; with index 2 gone and third put in front it is third,
    // later, first. That is why index 2 means the first source further down.
    mNode.insertSource(0, &third.node);
    mNode.processf(&mContext);
    EXPECT_EQ(outputOf(mNode), (std::vector<Seen>{{0, NoteEvent::NOTE_OFF, 9, 20, 0.5f}}));
    // The release is spent in one block: another block without changes gives no second note-off.
    mNode.processf(&mContext);
    EXPECT_TRUE(outputOf(mNode).empty());

    mNode.removeSource(2);
    mNode.processf(&mContext);
    EXPECT_EQ(outputOf(mNode), (std::vector<Seen>{{0, NoteEvent::NOTE_OFF, 0, 10, 0.5f}}));
    EXPECT_FALSE(engine::hasActiveNotes(mNode.getHeldNotes()));
}

TEST_F(NoteDestinationNodeTest, ClearingTheListReleasesLikeRemovingTheLastSource)
{
    mNode.insertSource(0, &mFirst.node);
    mFirst.play({on(1, 2, 30)});
    mNode.processf(&mContext);
    // The message takes no arguments, hence the null pointer.
    mNode.handleMessage(DestinationIoBusNode::SOURCES_CLEARED_MESSAGE, nullptr);
    mNode.processf(&mContext);
    EXPECT_EQ(outputOf(mNode), (std::vector<Seen>{{0, NoteEvent::NOTE_OFF, 2, 30, 0.5f}}));
}

TEST(EngineDeviceMidiNoteDestinationNodeTest, MarksTheOldAndNewChannelOfAnAttachedSource)
{
    // Bit n of the mask stands for channel n: going from 2 to 5 gives 4 | 32 = 36. A channel
    // outside 0 to 15 reads back as -1 and has no bit, so 2 to 99 marks only bit 2. A message
    // naming the current channel still marks it, as 15 to 15 shows.
    struct Case {
        std::int32_t from;
        std::int32_t to;
        std::uint64_t changed;
        std::int32_t channel;
    };
    for (const Case& c : {Case{2, 5, 1u << 2 | 1u << 5, 5}, Case{-1, 3, 1u << 3, 3}, Case{2, 99, 1u << 2, -1},
                          Case{2, -5, 1u << 2, -1}, Case{99, 7, 1u << 7, 7}, Case{15, 15, 1u << 15, 15}}) {
        SCOPED_TRACE(::testing::Message() << c.from << " to " << c.to);
        FedSource source(c.from);
        EngineDeviceMidiNoteDestinationNode node(nullptr);
        node.insertSource(0, &source.node);
        EXPECT_EQ(source.node.getAttachedDestination(), &node);
        // Inserting the source has already marked its channel; without this call that bit would
        // mix with those of the message.
        node.takeChangedChannels();
        sendInt(source.node, SelectableNoteSourceNode::MIDI_CHANNEL_MESSAGE, c.to);
        EXPECT_EQ(node.getChangedChannels(), c.changed);
        EXPECT_EQ(source.node.getMidiChannel(), c.channel);
    }
}

TEST(EngineDeviceMidiNoteDestinationNodeTest, InsertingAndRemovingMarksTheSourcesChannelAndDetaches)
{
    FedSource source(4);
    FedSource other(6);
    // Held by pointer so that the test can end the destination while both sources live on.
    auto node = std::make_unique<EngineDeviceMidiNoteDestinationNode>(nullptr);
    node->insertSource(0, &source.node);
    EXPECT_EQ(node->takeChangedChannels(), 1u << 4);
    node->insertSource(1, &other.node);
    node->removeSource(0);
    // Bits add up between two takes: the insertion of channel 6 and the removal of channel 4 give
    // 64 | 16 = 80.
    EXPECT_EQ(node->takeChangedChannels(), 1u << 6 | 1u << 4);
    EXPECT_EQ(source.node.getAttachedDestination(), nullptr);
    sendInt(source.node, SelectableNoteSourceNode::MIDI_CHANNEL_MESSAGE, 8);
    EXPECT_EQ(node->getChangedChannels(), 0u);

    // A destination that goes lets go of its sources, so that their next change marks nothing gone.
    node->prepareForDelete();
    EXPECT_EQ(other.node.getAttachedDestination(), nullptr);
    EXPECT_EQ(node->getSourceCount(), 0u) << "the destructor must not reach sources that may go first";
    // This time the destination is destroyed without prepareForDelete, so the destructor itself
    // has to detach the source.
    node->insertSource(0, &source.node);
    node.reset();
    EXPECT_EQ(source.node.getAttachedDestination(), nullptr);
}

TEST(EngineDeviceMidiNoteDestinationNodeTest, ASourceFeedingTwoDevicesTellsBothOfItsChannelChanges)
{
    FedSource source(2);
    EngineDeviceMidiNoteDestinationNode first(nullptr);
    EngineDeviceMidiNoteDestinationNode second(nullptr);
    first.insertSource(0, &source.node);
    second.insertSource(0, &source.node);
    first.takeChangedChannels();
    second.takeChangedChannels();
    sendInt(source.node, SelectableNoteSourceNode::MIDI_CHANNEL_MESSAGE, 5);
    EXPECT_EQ(first.takeChangedChannels(), 1u << 2 | 1u << 5);
    EXPECT_EQ(second.takeChangedChannels(), 1u << 2 | 1u << 5);
    second.removeSource(0);
    // The removal marked the source's channel here too, so the mask is emptied again before the
    // next change.
    second.takeChangedChannels();
    sendInt(source.node, SelectableNoteSourceNode::MIDI_CHANNEL_MESSAGE, 7);
    EXPECT_EQ(first.takeChangedChannels(), 1u << 5 | 1u << 7) << "the other destination's removal kept it told";
    EXPECT_EQ(second.getChangedChannels(), 0u);
    EXPECT_TRUE(source.node.isAttachedTo(&first));
    EXPECT_FALSE(source.node.isAttachedTo(&second));
}

TEST(SelectableNoteSourceNodeTest, TakesItsRecordingDelayAndKeepsBadChannelsOutOfRange)
{
    SelectableNoteSourceNode node(nullptr, 99, 12);
    EXPECT_EQ(node.getMidiChannel(), SelectableNoteSourceNode::ALL_CHANNELS);
    // The configured delay comes back whatever number is passed in: 12 for 1000 here, 96 for 0
    // below.
    EXPECT_EQ(node.getRecordingDelay(1000), 12u);
    EXPECT_FALSE(node.isLiveInput());
    sendInt(node, SelectableNoteSourceNode::RECORDING_DELAY_MESSAGE, 96);
    EXPECT_EQ(node.getRecordingDelay(0), 96u);
    sendInt(node, SelectableNoteSourceNode::MIDI_CHANNEL_MESSAGE, 9);
    EXPECT_EQ(node.getMidiChannel(), 9);
    EXPECT_EQ(node.getOutport(0), nullptr);
}

} // namespace
} // namespace kst::core
