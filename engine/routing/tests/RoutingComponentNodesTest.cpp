/*
 * Runs the routing nodes that bring sources into the graph and carry its output to destinations,
 * one block at a time. A test connects an inport, has the node choose its process function with
 * refreshProcessFunc, calls that function with a block context and then looks at outport 0 or the
 * note output. Connections and selections may change between blocks without another refresh,
 * because the block itself picks up what is heard. Audio is compared by buffer address, which
 * shows forwarding rather than copying. Notes are compared as rows, and those still held carry
 * over from block to block.
 */
#include "engine/routing/RoutingComponentNodes.h"

#include "engine/routing/SourceSelectorNode.h"
#include "engine/routing/tests/RoutingTestSupport.h"
#include "engine/routing/tests/SelectorTestSupport.h"

#include "engine/dsp/tests/AllocationCounter.h"
#include "engine/dsp/tests/ProcessorHarness.h"
#include "engine/graph/Arguments.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kst::core::tests {
namespace {

using engine::NoteEvent;

constexpr std::int32_t ON = NoteEvent::NOTE_ON;
constexpr std::int32_t OFF = NoteEvent::NOTE_OFF;

// The address of the buffer behind outport 0. Equal samples in another buffer would not match, so
// a copy cannot pass for the source.
const void* heardBuffer(ComponentNode& node)
{
    return node.getOutport(0)->findBuffer();
}

TEST(RoutingComponentNodesTest, PortsByKindAndTheHasSourceFlag)
{
    AudioInputSourceRoutingComponentNode audioIn(nullptr, new SourceSelectorNode(nullptr, 0, true), true);
    SidechainAudioSourceRoutingComponentNode sidechain(nullptr, nullptr, false);
    NoteSourceRoutingComponentNode noteSidechain(nullptr, nullptr, false);
    AudioOutDestinationRoutingComponentNode audioOut(nullptr, nullptr);
    NoteOutDestinationRoutingComponentNode midiOut(nullptr, nullptr);
    const struct {
        const char* name;
        ComponentNode& node;
        std::vector<std::uint32_t> inportKinds;
        std::uint32_t outports;
        std::uint32_t outportKind;
        const engine::Outport* outport;   // null: one of the node's own
    } rows[] = {
        {"audio in", audioIn, {14}, 1, 1, nullptr},
        {"audio sidechain", sidechain, {1}, 1, 1, nullptr},
        {"note sidechain", noteSidechain, {12}, 1, 12, nullptr},
        {"audio out", audioOut, {1}, 0, 14, engine::EventOutport::getEmptyNoteOutport()},
        {"MIDI out", midiOut, {12, 25}, 0, 14, engine::EventOutport::getEmptyNoteOutport()},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.node.getNumInports(), row.inportKinds.size());
        for (std::uint32_t index = 0; index < row.inportKinds.size(); ++index) {
            EXPECT_EQ(row.node.getInportKind(index), row.inportKinds[index]);
        }
        // A destination counts 0 outports, yet getOutport(0) still returns the shared empty note
        // outport, so a caller gets a valid pointer there; index 1 gives null for every row.
        EXPECT_EQ(row.node.getNumOutports(), row.outports);
        EXPECT_EQ(row.node.getOutportKind(0), row.outportKind);
        ASSERT_NE(row.node.getOutport(0), nullptr);
        if (row.outport != nullptr) {
            EXPECT_EQ(row.node.getOutport(0), row.outport);
        }
        EXPECT_EQ(row.node.getOutport(1), nullptr);
    }
    EXPECT_TRUE(audioIn.hasSource());
    EXPECT_FALSE(sidechain.hasSource());
    EXPECT_FALSE(audioOut.hasSource()) << "a destination has no source flag";
    // Each message sets the opposite of what the constructor was given, true to false here and
    // false to true for the note sidechain, so a message without effect would show.
    engine::Arguments off;
    off.addBool(false);
    audioIn.handleMessage(SourceRoutingComponentNode::HAS_SOURCE_MESSAGE, &off);
    EXPECT_FALSE(audioIn.hasSource());
    engine::Arguments on;
    on.addBool(true);
    noteSidechain.handleMessage(SourceRoutingComponentNode::HAS_SOURCE_MESSAGE, &on);
    EXPECT_TRUE(noteSidechain.hasSource());

    // The MIDI destination has inports 0 and 1, so 2 is the first index outside. The check ends
    // the process, which is why it runs as a death test.
    EXPECT_DEATH(static_cast<void>(midiOut.getInportKind(2)), "Illegal state: Unknown port index 2");
}

TEST(RoutingComponentNodesTest, AudioSourcesRetargetTheirProxyAndNeverCopy)
{
    engine::tests::ProcessorHarness harness({48000.0, FRAMES, 0});
    const TestSource source = testSource(constantOutport(0.5f));
    const TestSource input = testSource(constantOutport(0.25f));
    const void* silence = engine::AudioOutport::getSilentOutport(2)->getBuffer();
    // Kept as a raw pointer because the test changes the selection and the delay after the node
    // has been given the selector.
    auto* selector = new SourceSelectorNode(nullptr, 0, true);
    AudioInputSourceRoutingComponentNode audioIn(nullptr, selector, true);
    SidechainAudioSourceRoutingComponentNode sidechain(nullptr, new SourceSelectorNode(nullptr, 0, true), true);
    audioIn.connectInport(0, input.outport.get());
    sidechain.connectInport(0, input.outport.get());
    audioIn.refreshProcessFunc();
    sidechain.refreshProcessFunc();
    const engine::Context context = blockContext();
    const auto block = [&](ComponentNode& node) {
        engine::tests::AllocationCounter allocations;
        node.getProcessFunc()(&context);
        EXPECT_EQ(allocations.getCount(), 0u);
        return heardBuffer(node);
    };
    EXPECT_EQ(heardBuffer(audioIn), silence) << "before the first block";
    EXPECT_EQ(block(audioIn), silence) << "an audio input takes nothing from its inport";
    EXPECT_EQ(block(sidechain), input.outport->getBuffer()) << "a sidechain without a source plays its input";

    // No refresh follows: the process function reads the selection in each block. With a delay of
    // 0 the source's own buffer is forwarded; only a delay above 0 switches to the selector's
    // delayed buffer.
    selector->setSelectedSource(source.node.get(), false);
    EXPECT_EQ(block(audioIn), source.outport->getBuffer()) << "compensation on with delay 0 plays the source";
    const std::unique_ptr<engine::Arguments> delay =
        selector->makeDelayMessage(SourceSelector::DELAY_MESSAGE, 64, true);
    selector->handleMessage(SourceSelector::DELAY_MESSAGE, delay.get());
    const void* delayed = selector->getDelayedAudioOutport()->findBuffer();
    EXPECT_NE(delayed, source.outport->getBuffer());
    EXPECT_EQ(block(audioIn), delayed) << "a delay above 0 plays the delayed outport";
}

// The node is declared after both sources, so it is destroyed first, while the outports it may be
// connected to still exist. The process function is chosen before an inport is connected.
struct NoteSidechainRig {
    explicit NoteSidechainRig(SourceSelectorNode* selector = nullptr) : node(nullptr, selector, true)
    {
        node.refreshProcessFunc();
    }

    // Both sources get new events in every block, whichever the node hears. An empty list matters
    // too: it clears what that source played in the block before.
    std::vector<NoteRow> block(const std::vector<NoteRow>& first, const std::vector<NoteRow>& second)
    {
        std::vector<NoteEvent> events;
        for (const NoteRow& row : first) {
            events.push_back(noteEvent(row));
        }
        a.play(events);
        events.clear();
        for (const NoteRow& row : second) {
            events.push_back(noteEvent(row));
        }
        b.play(events);
        const engine::Context context = blockContext();
        node.getProcessFunc()(&context);
        return rowsOf(node.getOutput());
    }

    ScriptedNoteSource a{false};
    ScriptedNoteSource b{false};
    NoteSourceRoutingComponentNode node;
};

TEST(RoutingComponentNodesTest, ANoteSidechainReleasesItsHeldNotesWhenTheStreamItHearsChanges)
{
    NoteSidechainRig rig;
    rig.node.connectInport(0, rig.a.getNoteOutport());
    EXPECT_THAT(rig.block({{0, ON, 0, 60, 1.0f}, {2, ON, 3, 64, 1.0f}}, {}),
                ::testing::ElementsAre(NoteRow{0, ON, 0, 60, 1.0f}, NoteRow{2, ON, 3, 64, 1.0f}));
    // The outport stays the same, so keys 60 and 64 go on sounding and no release comes before key
    // 61.
    rig.node.connectInport(0, rig.a.getNoteOutport());
    EXPECT_THAT(rig.block({{4, ON, 0, 61, 1.0f}}, {}), ::testing::ElementsAre(NoteRow{4, ON, 0, 61, 1.0f}))
        << "connected again to the same input: nothing changed";

    // Three notes are held from the old stream: keys 60 and 61 on channel 0 and key 64 on channel
    // 3. They end at frame 0 in order of channel, then key, and ahead of the new stream's events,
    // so that a new note starting at frame 0 is not cut off by a release of the same key.
    rig.node.connectInport(0, rig.b.getNoteOutport());
    EXPECT_THAT(rig.block({}, {{0, ON, 1, 50, 1.0f}, {9, OFF, 1, 50, 0.5f}}),
                ::testing::ElementsAre(NoteRow{0, OFF, 0, 60, RELEASE_VELOCITY}, NoteRow{0, OFF, 0, 61, RELEASE_VELOCITY},
                                       NoteRow{0, OFF, 3, 64, RELEASE_VELOCITY}, NoteRow{0, ON, 1, 50, 1.0f},
                                       NoteRow{9, OFF, 1, 50, 0.5f}));
    EXPECT_FALSE(engine::hasActiveNotes(rig.node.getHeldNotes()));
}

TEST(RoutingComponentNodesTest, ANoteSidechainHearsItsSelectionBeforeItsInputAndReleasesWhenTheSelectionGoes)
{
    auto* selector = new SourceSelectorNode(nullptr, 0, false);
    NoteSidechainRig rig(selector);
    rig.node.connectInport(0, rig.b.getNoteOutport());
    selector->setSelectedSource(&rig.a, false);
    // The connected input's key 70 is not heard while a source is selected, so it does not become
    // a held note either. When the selection goes, only key 60 is released, and the input is heard
    // from that block on.
    EXPECT_THAT(rig.block({{1, ON, 0, 60, 1.0f}}, {{1, ON, 0, 70, 1.0f}}),
                ::testing::ElementsAre(NoteRow{1, ON, 0, 60, 1.0f}));
    selector->setSelectedSource(nullptr, false);
    EXPECT_THAT(rig.block({}, {{3, ON, 0, 71, 1.0f}}),
                ::testing::ElementsAre(NoteRow{0, OFF, 0, 60, RELEASE_VELOCITY}, NoteRow{3, ON, 0, 71, 1.0f}));
}

TEST(RoutingComponentNodesTest, AudioOutPublishesWhatReachesItAndStartsAndStopsItsSource)
{
    auto* published = new SelectableAudioSourceNode(nullptr, 2, 0);
    AudioOutDestinationRoutingComponentNode audioOut(nullptr, published);
    const TestSource input = testSource(constantOutport(0.5f));
    audioOut.connectInport(0, input.outport.get());
    // Published as soon as the inport is connected, before a block has run. The block at the end
    // of the test leaves the same buffer in place.
    EXPECT_EQ(published->getAudioOutport(), input.outport.get());
    EXPECT_EQ(published->getAudioBuffer(), input.outport->getBuffer());
    audioOut.stop();
    EXPECT_FALSE(published->isStarted());
    audioOut.start();
    EXPECT_TRUE(published->isStarted());
    audioOut.refreshProcessFunc();
    const engine::Context context = blockContext();
    audioOut.getProcessFunc()(&context);
    EXPECT_EQ(published->getAudioBuffer(), input.outport->getBuffer());
}

} // namespace
} // namespace kst::core::tests
