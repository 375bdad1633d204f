// Routing components in a device's contents, run by the flat graph of the contents' root module inside a device
// chain: an audio sidechain takes another track's post-fader source (the selectable audio source a track offers
// its strip's output through), and a MIDI-out component publishes the notes that reach the chain, which a second
// track's input selector then hears, block for block.
#include "engine/devices/tests/HeardNotes.h"
#include "engine/devices/tests/WiringTestRig.h"

#include "engine/devices/DeviceChainNode.h"
#include "engine/devices/NativeDeviceNode.h"

#include "engine/notes/NoteSourceNodes.h"
#include "engine/routing/AudioSourceNodes.h"
#include "engine/routing/RoutingComponentNodes.h"
#include "engine/routing/SourceSelectorNode.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kst::devices_test {
namespace {

using core::DeviceChainNode;
using engine::NoteEvent;

/// The components of the contents, kept by the test as a nested module's lists would keep them.
struct RoutedContents {
    core::AudioProxyInPortComponentNode audioIn{nullptr, 1};
    core::NotesProxyInPortComponentNode notesIn{nullptr, 12};
    core::AudioProxyOutPortComponentNode audioOut{nullptr, 1};
    core::SidechainAudioSourceRoutingComponentNode sidechain{nullptr, new core::SourceSelectorNode(nullptr, 0, false),
                                                             true};
    core::SelectableNoteSourceNode* published = new core::SelectableNoteSourceNode(nullptr, -1, 0);
    core::NoteOutDestinationRoutingComponentNode midiOut{nullptr, published};
};

TEST(ChainRoutingTest, ASidechainPlaysAnotherTracksPostFaderAndMidiOutFeedsASecondTracksInputBlockForBlock)
{
    const engine::tests::TestEngine engine(static_cast<std::int32_t>(BLOCK_FRAMES), SAMPLE_RATE);
    // What the other track's strip leaves after its fader, offered as that track's post-fader source.
    engine::AudioOutport postFader(BLOCK_FRAMES, 2);
    core::SelectableAudioSourceNode postFaderSource(nullptr, 2, 0);
    postFaderSource.setAudioOutport(&postFader);
    // The second track's input selects what the MIDI-out component publishes.
    core::SourceSelectorNode secondTrackInput(nullptr, 0, false);
    RoutedContents parts;
    parts.sidechain.getSelector()->setSelectedSource(&postFaderSource, false);
    secondTrackInput.setSelectedSource(parts.published, false);

    auto* contents = new core::DeviceContentsNode(nullptr, false);
    contents->setInPortProxies(&parts.audioIn, &parts.notesIn);
    contents->setOutPortProxies(&parts.audioOut, nullptr);
    for (core::ComponentNode* component : std::initializer_list<core::ComponentNode*>{
             &parts.audioIn, &parts.notesIn, &parts.sidechain, &parts.midiOut, &parts.audioOut}) {
        contents->addChildNode(core::RootGenericModuleNode::COMPONENTS_TO_EXECUTE_LIST, component,
                               contents->getComponentsToExecute().size());
    }
    wire(parts.sidechain, {{&parts.audioIn, 0}});
    wire(parts.midiOut, {{&parts.notesIn, 0}});
    wire(parts.audioOut, {{&parts.sidechain, 0}});
    core::DeviceNodeParts deviceParts;
    deviceParts.contents = contents;
    deviceParts.engineReady = true;
    deviceParts.hasAudioOutput = true;
    deviceParts.effectiveActive = true;
    auto* device = new core::NativeDeviceNode(nullptr, deviceParts);
    device->refresh();

    engine::AudioOutport chainInput(BLOCK_FRAMES, 2);
    chainInput.getBuffer()->setConstant(0.125f);
    engine::EventOutport played(engine::createEventBuffer(12, 16));
    DeviceChainNode chain(nullptr, {});
    chain.addChildNode(0, device, 0);
    chain.connectInport(DeviceChainNode::AUDIO_INPORT, &chainInput);
    chain.connectInport(DeviceChainNode::NOTE_INPORT, &played);
    chain.setInputActivity(DeviceChainNode::AUDIO_INPORT, true);
    chain.setInputActivity(DeviceChainNode::NOTE_INPORT, true);
    deliver(*contents, core::RootGenericModuleNode::REBUILD_GRAPH_MESSAGE);
    engine::Context context;
    context.blockFrames = BLOCK_FRAMES;
    context.sampleRate = SAMPLE_RATE;

    for (std::int32_t block = 0; block < 4; ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        float* samples = postFader.getBuffer()->getSamples();
        for (std::uint32_t i = 0; i < 2 * BLOCK_FRAMES; ++i) {
            samples[i] = static_cast<float>(block + 1) * 0.01f * static_cast<float>(i % 7) - 0.02f;
        }
        postFader.getBuffer()->setStride(2);
        auto& notes = *played.getEvents<NoteEvent>();
        notes.clear();
        notes.add(NoteEvent((10 + block) << 8, NoteEvent::NOTE_ON, 0, 60 + block, 0.5f));
        if (block > 0) {
            notes.add(NoteEvent(20 << 8, NoteEvent::NOTE_OFF, 0, 60 + block - 1, 0.5f));
        }
        ++context.blockCounter;
        chain.runIfChosen(&context);

        // The chain plays the other track's post-fader signal itself, no copy made.
        EXPECT_EQ(chain.getOutport(DeviceChainNode::AUDIO_OUTPORT)->findBuffer(), postFader.getBuffer());
        secondTrackInput.process(&context);
        expectHeardAsPlayed(secondTrackInput.getNoteStream(), notes);
    }

    // Without its source the sidechain falls back to what is wired to it: the chain's own input.
    parts.sidechain.getSelector()->setSelectedSource(nullptr, false);
    chain.runIfChosen(&context);
    EXPECT_EQ(chain.getOutport(DeviceChainNode::AUDIO_OUTPORT)->findBuffer(), chainInput.getBuffer());
}

} // namespace
} // namespace kst::devices_test
