// A complete track's node in a project's document, built by the document node as a login builds it, over the real
// node manager and a project engine: what the build wires, what each node message does, what the block passes and
// runs, and what a track whose group is off offers downstream.
#include "engine/process/tests/ProjectModel.h"

#include "engine/process/KestrelEngine.h"

#include "engine/track/AutoMonitorProcessor.h"
#include "engine/track/MidiParameterContainerNode.h"
#include "engine/track/Track.h"
#include "engine/track/TrackGroupNode.h"
#include "engine/track/TrackNode.h"
#include "engine/track/tests/MonitorChanges.h"

#include "engine/analysis/AnalysisNodes.h"
#include "engine/devices/DeviceChain.h"
#include "engine/devices/DeviceChainMixerModule.h"
#include "engine/devices/DeviceChainMixerModuleNode.h"
#include "engine/devices/DeviceChainNode.h"
#include "engine/mixer/TrackMixerModuleNode.h"
#include "engine/node/SendMuteSourceHolder.h"
#include "engine/node/ValueAtomNode.h"
#include "engine/notes/NoteNodes.h"
#include "engine/notes/NoteToMidiConverter.h"
#include "engine/recording/TrackRecorderNode.h"
#include "engine/routing/AudioDestinationNode.h"
#include "engine/routing/AudioSourceNodes.h"
#include "engine/routing/RoutingNodes.h"
#include "engine/routing/SourceSelectorNode.h"
#include "engine/sequencer/AutomationLaneNode.h"
#include "engine/sequencer/AutomationLanesProcessor.h"
#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/LauncherNodes.h"
#include "engine/sequencer/NoteLaneSequencerChain.h"
#include "engine/sequencer/PermanentAutomationLane.h"
#include "engine/sequencer/TrackSequencerProcessor.h"

#include "engine/model/core/AudioSource.h"
#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/Device.h"
#include "engine/model/core/GenericModuleBase.h"
#include "engine/model/core/MixerModuleBase.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/MatrixSlot.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/MultiNestedDeviceChainContainer.h"
#include "engine/model/core/NestedDeviceChain.h"
#include "engine/model/core/SourceSelector.h"
#include "engine/model/core/TrackGroup.h"

#include "engine/io_device/tests/ScriptedIoDevice.h"
#include "engine/dsp/tests/AllocationCounter.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/processors/ArithmeticProcessors.h"
#include "engine/processors/BoolProcessors.h"
#include "engine/processors/AudioSwitcherProcessor.h"
#include "engine/processors/FixedDelayProcessor.h"
#include "engine/processors/GenericPdcDelayProcessor.h"
#include "engine/processors/NoteMergeProcessor.h"
#include "engine/processors/NoteProcessors.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/ClipEvent.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"

#include "orrery/core/GeneratedAccessors.h"

#include "base/core/Exception.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <vector>
#include <optional>

namespace kst::process_test {
namespace {

using core::TrackNode;
using engine::tests::ScriptedIoDevice;

// Frames in one block. The scripted device, the context for hand-run blocks, the length of the
// stereo sample buffer and the times of the launch reports are all worked out from it, so a block
// run by hand is as long as one of the device's.
constexpr std::uint32_t BLOCK = 256;

// Writes one attribute through its definition with setValueSilently instead of the object's own
// setter. The tests use it in preparations, before the document is built, so the track's node
// first meets the value while it is being wired and not as a later message.
template <typename Definition, typename Value>
void storeAsRead(ModelObject& object, Value value)
{
    orrery::core::definitionIn<Definition>(object).setValueSilently(object, value);
}

/// The notes a processor's outport carries this block.
std::uint32_t noteCount(engine::Outport* outport)
{
    // The cast is unchecked, so the outport has to be one that carries events. A missing outport
    // and one without a buffer both count as no notes.
    const auto* events = outport != nullptr ? static_cast<const engine::EventBufferBase*>(outport->findBuffer()) : nullptr;
    return events != nullptr ? events->getCount() : 0;
}

float firstSample(engine::Outport* outport)
{
    // A missing outport or buffer gives -1, which no test here expects as a sample, so an
    // unconnected output cannot pass for silence, which reads 0. The outport has to carry audio,
    // as the cast is unchecked.
    const auto* buffer = outport != nullptr ? static_cast<const engine::AudioBuffer*>(outport->findBuffer()) : nullptr;
    return buffer != nullptr ? buffer->getSamples()[0] : -1.0f;
}

/// A project with one main track, whose objects a preparation sets as the front end sends them, built under a
/// project engine on a scripted device.
class TrackProject {
public:
    using Preparation = std::function<void(ProjectModel&, core::Track&)>;

    // Sets up in a fixed order: the engine is running and the project's node manager is the
    // current one before the track is made, the preparation edits the model next, and the build
    // comes last. The node pointer can be fetched after the build and not before, because the
    // build is what makes the node.
    explicit TrackProject(const Preparation& prepare = nullptr)
    {
        mEngine.emplace(mDevice, nullptr);
        mEngine->init();
        core::NodeManager::setRunning(&mProject.manager());
        auto* group = dynamic_cast<core::TrackGroup*>(mProject.document().getTrackGroup());
        mTrackObject = mProject.make("track");
        mTrack = dynamic_cast<core::Track*>(mTrackObject.get());
        // An empty function, which is what nullptr becomes, means the model's defaults. Running
        // this before the insertion and the build lets a case choose what the build itself finds,
        // such as a selected input.
        if (prepare) {
            prepare(mProject, *mTrack);
        }
        // The track goes to the front of the list even if the preparation has put others there.
        // deleteTrack() removes it at index 0, so a test that adds another track has to insert it
        // at index 1 or later.
        group->insertIntoOwnedMainTracks(mTrackObject.get(), 0);
        mRoot = &mProject.build();
        mNode = dynamic_cast<TrackNode*>(mTrack->getNode());
        // These fields describe the blocks that the tests run by hand. They match the rate and
        // block size given to the scripted device, and the inverse is filled in here because
        // nothing else in this fixture derives it.
        mContext.sampleRate = ProjectModel::SAMPLE_RATE;
        mContext.inverseSampleRate = 1.0 / ProjectModel::SAMPLE_RATE;
        mContext.blockFrames = BLOCK;
    }

    /// The document's block, then its context for the track's own runs.
    const engine::Context& documentBlock()
    {
        // The root takes the fixture's plain context and makes its own for the block, and that is
        // the one a track has to be run with. The reference leads into the root node, so a test
        // that keeps it past a further block, or changes its fields, takes a copy.
        mRoot->processf(&mContext);
        return mRoot->getBlockContext();
    }
    /// A message to the track's node through the node manager, applied before the next chunk.
    void send(std::uint32_t messageId, engine::Arguments* arguments = nullptr)
    {
        // Null arguments suit the messages that carry nothing, such as the stop. Arguments made
        // with new are handed over with the message: no helper here deletes them. The send is
        // wrapped in edit(), so a test can read the node's new state as soon as this returns.
        mProject.edit([&] { mProject.manager().sendMessageToNode(mNode, messageId, arguments); });
    }
    void sendBool(std::uint32_t messageId, bool value)
    {
        auto* arguments = new engine::Arguments;
        arguments->addBool(value);
        send(messageId, arguments);
    }
    void sendInt(std::uint32_t messageId, std::int32_t value)
    {
        auto* arguments = new engine::Arguments;
        arguments->addInt32(value);
        send(messageId, arguments);
    }
    void sendNode(std::uint32_t messageId, core::EngineObjectNode* node)
    {
        auto* arguments = new engine::Arguments;
        arguments->addEngineObject(node);
        send(messageId, arguments);
    }
    void sendDelay(std::uint32_t messageId, std::int32_t first, std::int32_t second = 0)
    {
        // The node builds the message itself, because a delay message has to bring the lines for
        // the new delay and not just its length. For the input delays, first is the delay at the
        // input and second the sequencer's. A length no line can take throws from
        // makeDelayMessage, before anything is sent; release() then passes ownership on.
        send(messageId, mNode->makeDelayMessage(messageId, first, second).release());
    }
    /// The front end deletes the track from the root group, inside an action.
    void deleteTrack()
    {
        // The last argument is true here, where the track goes for good, and false where a test
        // below moves a device on to another track. The caller supplies the surrounding edit or
        // action, which decides whether the node's deletion has been applied on return.
        dynamic_cast<core::TrackGroup&>(*mProject.document().getTrackGroup())
            .removeFromOwnedMainTracks(mTrackObject.get(), 0, true);
        // Dropping the fixture's own reference lets the track really go. The two raw pointers are
        // cleared with it, since neither keeps anything alive; after this, send() and launcher()
        // have no node to work on and must not be called.
        mTrackObject = nullptr;
        mTrack = nullptr;
        mNode = nullptr;
    }
    core::TrackGroupNode& rootGroup() const { return *mRoot->getRootTrackGroup(); }
    core::TrackSequencerProcessor& launcher() const { return *mNode->getLauncherSequencer(); }

    // Members are destroyed from the last to the first: the track reference goes, then the engine,
    // then the device the engine was made on, and the project at the end. Moving a declaration
    // changes that order, so the engine has to stay below both the project and the device.
    ProjectModel mProject;
    SmartPtr<ScriptedIoDevice> mDevice{new ScriptedIoDevice(false, ProjectModel::SAMPLE_RATE, BLOCK)};
    // Optional so that the engine can be made in the constructor's body, ahead of the steps there
    // that need it, while its place in this list still decides when it is destroyed.
    std::optional<core::KestrelEngine> mEngine;
    SmartPtr<ModelObject> mTrackObject;
    core::Track* mTrack = nullptr;
    core::KestrelDocumentNode* mRoot = nullptr;
    TrackNode* mNode = nullptr;
    engine::Context mContext;
};

/// Selects a new stereo hardware input of the document as the track's input.
void selectHardwareInput(ProjectModel& project, core::Track& track)
{
    // The local reference ends with the function, so the source lives on through the document it
    // is inserted into. The bus type is set before the source is selected, so the selector is
    // given a source that is already stereo.
    const SmartPtr<ModelObject> input = project.make("engine_hardware_audio_source");
    dynamic_cast<core::AudioSourceBase&>(*input).setAudioBusType(&core::AudioBusType::STEREO);
    project.document().insertIntoEngineHardwareAudioSources(input.get(), 0);
    dynamic_cast<core::SourceSelector&>(*track.getTrackSource()).setEngineSource(input.get());
}

/// Selects the document's omni note input as the track's input.
void selectOmniInput(ProjectModel& project, core::Track& track)
{
    dynamic_cast<core::SourceSelector&>(*track.getTrackSource())
        .setEngineSource(project.document().getMIDIOMNISource());
}

/// Logs the order in which tracks hear of the document's start-up.
std::vector<std::int32_t> gStartedUpTracks;

// A track that notes its object id when it hears that the document has started up. The log is a
// global because the project's factory makes these objects and leaves no way to hand them a
// vector; the test clears it before use.
class StartUpLoggingTrack final : public core::Track {
public:
    using Track::Track;
    void onDocumentNodeReady() override
    {
        gStartedUpTracks.push_back(getObjectId());
        // The base class still gets the call, so a logging track starts up like an ordinary one
        // and the readiness of its lanes can be checked as well.
        Track::onDocumentNodeReady();
    }
};

// The tracks are owned by the root group in the order 0, 1, 2 but listed in the order 2, nested
// group with 1, 0. The expected log 2, 1, 0 can therefore come from the track lists and not from
// the list of owned tracks.
TEST(TrackNodeTest, TheStartUpCountdownTellsEveryTrackOnceInTheOrderOfTheGroupsTrackLists)
{
    // The root group's "tracks" hold C, a group holding B, then A: its items hear in that order, the group's own
    // items in its place.
    gStartedUpTracks.clear();
    // Kept outside the preparation because the tracks' ids and nodes are read after the build.
    // Both references are declared before the project and would outlive it, which is why the end
    // of the test lets go of them by hand.
    std::vector<SmartPtr<core::Track>> tracks;
    SmartPtr<ModelObject> nested;
    TrackProject built([&](ProjectModel& project, core::Track&) {
        auto& root = dynamic_cast<core::TrackGroup&>(*project.document().getTrackGroup());
        for (std::size_t index = 0; index < 3; ++index) {
            tracks.push_back(project.makeAs<StartUpLoggingTrack>("track"));
            root.insertIntoOwnedMainTracks(tracks.back().get(), index);
        }
        nested = project.make("track_group");
        dynamic_cast<core::TrackGroup&>(*nested).insertIntoTracks(tracks[1].get(), 0);
        root.insertIntoTracks(tracks[2].get(), 0);
        root.insertIntoTracks(nested.get(), 1);
        root.insertIntoTracks(tracks[0].get(), 2);
    });
    // Looks at one lane from each first index as a sample of the player. A track without a node
    // counts as not ready instead of crashing the check.
    const auto lanesReady = [](const core::Track& track) {
        const auto* node = dynamic_cast<const TrackNode*>(track.getNode());
        return node != nullptr && node->getClipPlayer()->getLane(0, 0).isReady() &&
               node->getClipPlayer()->getLane(1, 1).isReady();
    };
    EXPECT_FALSE(built.mRoot->hasStartedUp());
    // Starts at 1 and so runs one block fewer than the countdown takes. The tick after it shows
    // that the document thread tells nobody early.
    for (int block = 1; block < core::KestrelDocumentNode::START_UP_BLOCKS; ++block) {
        built.documentBlock();
    }
    built.mProject.tick();
    EXPECT_TRUE(gStartedUpTracks.empty()) << "the countdown still runs";
    EXPECT_FALSE(lanesReady(*tracks[0]));

    // The last block ends the countdown on the audio side, the tick lets the tracks hear of it on
    // the document side, and the chunk applies what they sent their nodes. Without the chunk the
    // lanes could still read as not ready.
    built.documentBlock();
    EXPECT_TRUE(built.mRoot->hasStartedUp());
    built.mProject.tick();
    built.mProject.chunk();
    EXPECT_EQ(gStartedUpTracks,
              (std::vector<std::int32_t>{tracks[2]->getObjectId(), tracks[1]->getObjectId(), tracks[0]->getObjectId()}));
    for (const SmartPtr<core::Track>& track : tracks) {
        EXPECT_TRUE(lanesReady(*track)) << "track " << track->getObjectId();
    }
    // Further blocks and ticks would add to the log if the start-up were announced again; it has
    // to stay at three entries.
    for (int block = 0; block < 4; ++block) {
        built.documentBlock();
        built.mProject.tick();
    }
    EXPECT_EQ(gStartedUpTracks.size(), 3u) << "once";
    EXPECT_FALSE(lanesReady(*built.mTrack)) << "a track in no group's track list hears nothing";
    // The project holds them too and lets them go with its document.
    built.mProject.action([&] {
        tracks.clear();
        nested = nullptr;
    });
}

// Each case changes the model before the build and inspects the node straight after it, with no
// message or block in between, so what it checks is the work of the build alone.
TEST(TrackNodeTest, TheBuildWiresDelaysMonitoringAndTheInputsFromTheModel)
{
    using Track = core::TrackClass;
    // The preparation runs inside the fixture's constructor and the check after it has finished. A
    // null preparation builds the track with its defaults.
    struct Case {
        const char* name;
        TrackProject::Preparation prepare;
        std::function<void(TrackProject&)> check;
    };
    // Declared before the table because one case's functions hold a reference to it, and outside
    // the loop so that it spans that case's build and check.
    track_test::MonitorChanges changes;
    const Case cases[] = {
        {"an input delay below the sequencer delay gives the clip audio no delay",
         [](ProjectModel&, core::Track& track) {
             storeAsRead<Track::DelayAtInputRelativeToSequencerAttributeDefinition>(track, 100);
             storeAsRead<Track::TrackSequencerDelayAttributeDefinition>(track, 300);
         },
         [](TrackProject& built) {
             // With 100 at the input and 300 in the sequencer the difference is 100 - 300 = -200,
             // which is held at 0. The notes and the clip state follow the input's 100, while the
             // lanes of the clip player take the sequencer's 300.
             EXPECT_EQ(built.mNode->getClipAudioDelay()->getDelay(), 0);
             EXPECT_EQ(built.mNode->getSequencedNoteDelay()->getDelay(), 100);
             EXPECT_EQ(built.mNode->getClipStateDelay()->getDelay(), 100);
             EXPECT_EQ(built.mNode->getClipPlayer()->getLane(0, 0).getDelay(), 300);
             EXPECT_EQ(built.mNode->getMidiParameterContainerNode()->getDelay(), 100);
         }},
        {"an input delay above the sequencer delay delays the clip audio by the difference",
         [](ProjectModel&, core::Track& track) {
             storeAsRead<Track::DelayAtInputRelativeToSequencerAttributeDefinition>(track, 300);
             storeAsRead<Track::TrackSequencerDelayAttributeDefinition>(track, 100);
         },
         [](TrackProject& built) { EXPECT_EQ(built.mNode->getClipAudioDelay()->getDelay(), 200); }},
        {"a delay no line takes leaves every delay as it was",
         [](ProjectModel&, core::Track& track) {
             // Both lengths, 16777216 and 1073741824 frames, are beyond what a line takes. The
             // build still completes and leaves the delays at 0, whereas makeDelayMessage reports
             // the same problem to its caller by throwing.
             storeAsRead<Track::DelayAtInputRelativeToSequencerAttributeDefinition>(track, 1 << 24);
             storeAsRead<Track::TrackSequencerDelayAttributeDefinition>(track, 1 << 30);
         },
         [](TrackProject& built) {
             EXPECT_EQ(built.mNode->getClipAudioDelay()->getDelay(), 0);
             EXPECT_EQ(built.mNode->getSequencedNoteDelay()->getDelay(), 0);
             EXPECT_EQ(built.mNode->getClipPlayer()->getLane(0, 0).getDelay(), 0);
             // The input delay of 0 is fine by itself; the second value alone is enough for the
             // whole message to be rejected.
             EXPECT_THROW(built.mNode->makeDelayMessage(TrackNode::INPUT_DELAYS_MESSAGE, 0, 1 << 30),
                          base::core::RuntimeException);
         }},
        {"automatic monitoring at build sets monitor to arm and tells the front end",
         [&changes](ProjectModel&, core::Track& track) {
             // Emptied just before this build so that the text holds this track's changes and none
             // from an earlier case. Armed with monitor off, automatic monitoring has one change
             // to make, from false to true, and it is logged as a single "1".
             changes.clear();
             storeAsRead<Track::ArmAttributeDefinition>(track, true);
             storeAsRead<Track::MonitorAttributeDefinition>(track, false);
             storeAsRead<Track::AutoMonitorAttributeDefinition>(track, true);
         },
         [&changes](TrackProject& built) {
             EXPECT_TRUE(built.mTrack->getMonitor());
             EXPECT_EQ(changes.text(), "1");
             EXPECT_TRUE(built.launcher().isArmed());
         }},
        {"no selected input: the live notes and the meter have no input, the adder sums clip audio and summation",
         nullptr,
         [](TrackProject& built) {
             TrackNode& node = *built.mNode;
             EXPECT_FALSE(node.hasAudioInput());
             EXPECT_FALSE(node.hasNoteInput());
             // The node's getters hand out pointers to const, while looking up a port needs a
             // mutable processor. The casts here and in the tests below get at the ports for
             // inspection.
             EXPECT_FALSE(const_cast<engine::NoteMuteProcessor*>(node.getLiveInputMute())->getInport(0)->isConnected());
             ASSERT_NE(node.getSourceMeterNode(), nullptr);
             EXPECT_EQ(node.getSourceMeterNode()->getInput(), nullptr);
             // The meter node exists even without an input, but with a null process function there
             // is nothing of it to run.
             EXPECT_TRUE(node.getSourceMeterNode()->getProcessFunc().isNull());
             auto* adder = const_cast<engine::AdditionProcessor22*>(node.getInputAdder());
             // Without a live input the adder's first port is wired straight to the delayed clip
             // audio, with no switch in between. The next case, which has an input, finds the
             // switch's outport on this same port.
             EXPECT_EQ(adder->getInport(0)->getOutport(),
                       const_cast<engine::FixedDelayProcessor*>(node.getClipAudioDelay())->getOutport(0));
             EXPECT_EQ(adder->getInport(1)->getOutport(), &node.getInputSummationNode()->getOutput());
         }},
        {"a live hardware input feeds the switch, the meter and the recorder",
         selectHardwareInput,
         [](TrackProject& built) {
             TrackNode& node = *built.mNode;
             EXPECT_TRUE(node.hasAudioInput());
             EXPECT_FALSE(node.hasNoteInput());
             // The outport the selected source offers is the reference point: the meter has to
             // read that very outport, not a copy or one further down the path.
             const engine::Outport* live = node.getInputSelectorNode()->getSelectedAudioSource()->getAudioOutport();
             EXPECT_EQ(node.getSourceMeterNode()->getInput(), live);
             auto* adder = const_cast<engine::AdditionProcessor22*>(node.getInputAdder());
             EXPECT_EQ(adder->getInport(0)->getOutport(),
                       const_cast<engine::AudioSwitcherProcessor*>(node.getInputSwitch())->getOutport(0));
             EXPECT_EQ(node.getRecorderNode()->getInputSelector(), node.getInputSelectorNode());
             EXPECT_EQ(node.getInputSourceNode(), node.getInputSelectorNode()->getSelectedSource());
             // The value nodes record their automation writes through the track's recorder.
             ASSERT_NE(node.getRecorderNode(), nullptr);
             EXPECT_EQ(node.getAutomationRecorder(), node.getRecorderNode());
             EXPECT_NE(node.getTimelineNode(), nullptr);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The project lives for one pass of the loop, so its engine is gone before the next case
        // makes another one.
        TrackProject built(test.prepare);
        ASSERT_NE(built.mNode, nullptr);
        ASSERT_NE(built.mNode->getLauncherSequencer(), nullptr);
        test.check(built);
    }
}

// No block runs between the messages, so each pending action stays where its message put it. Each
// message but the last also has to replace the action left by the one before, without a cancel in
// between.
TEST(TrackNodeTest, EachLauncherMessageSetsOrClearsThePendingAction)
{
    TrackProject built;
    // The clip and the slot belong to no track; the local references keep them alive while pending
    // actions name their nodes. The cancel at the end leaves no action that refers to them.
    const SmartPtr<ModelObject> clip = built.mProject.make("instrument_note_clip_event");
    auto* clipNode = dynamic_cast<core::ClipEventNode*>(core::EngineObject::nodeOf(clip.get()));
    const SmartPtr<ModelObject> slot = built.mProject.make("matrix_slot");
    auto* slotNode = dynamic_cast<core::MatrixSlotNode*>(core::EngineObject::nodeOf(slot.get()));
    ASSERT_NE(clipNode, nullptr);
    ASSERT_NE(slotNode, nullptr);
    using Sequencer = core::TrackSequencerProcessor;
    // Asks the launcher afresh each time, because a message may have put a different action object
    // in place of the last one.
    const auto pending = [&] { return built.launcher().getPendingAction(); };

    built.sendNode(TrackNode::LAUNCH_CLIP_MESSAGE, clipNode);
    ASSERT_NE(dynamic_cast<const Sequencer::LaunchClipAction*>(pending()), nullptr) << "0";
    EXPECT_EQ(pending()->getClip(), clipNode);

    // The arguments go in the order clip, beat time, flag. This message has no helper because it
    // is the one launch that carries more than a node.
    auto* fromBeat = new engine::Arguments;
    fromBeat->addEngineObject(clipNode);
    fromBeat->addDouble(2.5);
    fromBeat->addBool(true);
    built.send(TrackNode::LAUNCH_CLIP_FROM_BEAT_TIME_MESSAGE, fromBeat);
    ASSERT_NE(dynamic_cast<const Sequencer::LaunchClipFromBeatTimeAction*>(pending()), nullptr) << "1";
    EXPECT_EQ(pending()->getClip(), clipNode);

    built.sendNode(TrackNode::RECORD_INTO_SLOT_MESSAGE, slotNode);
    EXPECT_NE(dynamic_cast<const Sequencer::RecordIntoSlotAction*>(pending()), nullptr) << "2";

    built.send(TrackNode::STOP_MESSAGE);
    ASSERT_NE(dynamic_cast<const Sequencer::LaunchClipAction*>(pending()), nullptr) << "3";
    EXPECT_EQ(pending()->getClip(), nullptr) << "a launch of no clip stops the track";

    built.send(TrackNode::LAUNCH_ARRANGEMENT_MESSAGE);
    EXPECT_NE(dynamic_cast<const Sequencer::LaunchArrangementAction*>(pending()), nullptr) << "6";

    built.send(TrackNode::CANCEL_PENDING_ACTION_MESSAGE);
    EXPECT_EQ(pending(), nullptr) << "7";
}

// Shows two things for each setting: that the value arrives and that the node connects its inputs
// again. The second is seen by changing the selection where the node cannot notice, and then
// looking for the change after the message.
TEST(TrackNodeTest, NoteInputSettingsReconnectTheInputsAndChannelsOutsideMidiCountAsAll)
{
    TrackProject built([](ProjectModel& project, core::Track& track) { selectHardwareInput(project, track); });
    TrackNode& node = *built.mNode;
    core::SourceSelectorNode& selector = *node.getInputSelectorNode();
    // Kept so that the loop can put the source back after a pass that has taken it away.
    core::SourceIoBusNode* hardware = selector.getSelectedSource();
    ASSERT_TRUE(node.hasAudioInput());
    // Channels run from 0 to 15, so 16 and -5 both become -1, which stands for all channels. Each
    // bad value follows a good one for the same setting (3 then 16, 9 then -5), so the -1 is seen
    // to replace a real channel and is not just the starting value.
    const struct {
        std::uint32_t message;
        std::int32_t value;
        std::function<void()> check;
    } cases[] = {
        {TrackNode::CONVERT_PITCH_BEND_MESSAGE, 0, [&] { EXPECT_FALSE(node.convertsPitchBendToExpressions()); }},
        {TrackNode::PITCH_BEND_RANGE_UP_MESSAGE, 12, [&] { EXPECT_EQ(node.getPitchBendRangeUp(), 12); }},
        {TrackNode::PITCH_BEND_RANGE_DOWN_MESSAGE, -7, [&] { EXPECT_EQ(node.getPitchBendRangeDown(), -7); }},
        {TrackNode::FILTER_NOTE_CHANNEL_MESSAGE, 3, [&] { EXPECT_EQ(node.getNoteChannelFilter(), 3); }},
        {TrackNode::FILTER_NOTE_CHANNEL_MESSAGE, 16, [&] { EXPECT_EQ(node.getNoteChannelFilter(), -1); }},
        {TrackNode::OVERRIDE_NOTE_CHANNEL_MESSAGE, 9, [&] { EXPECT_EQ(node.getOverrideNoteChannel(), 9); }},
        {TrackNode::OVERRIDE_NOTE_CHANNEL_MESSAGE, -5, [&] { EXPECT_EQ(node.getOverrideNoteChannel(), -1); }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.message);
        // The selection changes behind the node's back: only a reconnection notices.
        selector.setSelectedSource(node.hasAudioInput() ? nullptr : hardware, false);
        // Read after the selection has changed, this still gives the old answer, because the node
        // remembers what it last connected. In the first pass the source is taken away yet this is
        // true, and it turns false with the message; the second pass goes the other way.
        const bool before = node.hasAudioInput();
        // The pitch bend switch travels as a bool and the other settings as an int32, so the
        // argument has to be added with the matching type.
        if (test.message == TrackNode::CONVERT_PITCH_BEND_MESSAGE) {
            built.sendBool(test.message, test.value != 0);
        } else {
            built.sendInt(test.message, test.value);
        }
        test.check();
        EXPECT_NE(node.hasAudioInput(), before) << "the inputs were connected again";
    }
    EXPECT_TRUE(node.isSettingsChanged());
}

// Walks one track through its switches and delays in sequence. The steps build on each other:
// later checks rely on delays set and on the refusal counted by earlier ones.
TEST(TrackNodeTest, ActivityDelaysReadinessAndTheArmAndMonitorSwitchesReachTheirParts)
{
    TrackProject built;
    TrackNode& node = *built.mNode;

    SCOPED_TRACE("18 unchanged");
    // Kept for comparison: a message that repeats the present activity has to leave the very same
    // process function in place, while switching off replaces it with a null one.
    const engine::ProcessableAndProcessFunc running = node.getProcessFunc();
    ASSERT_FALSE(running.isNull());
    built.sendBool(TrackNode::ACTIVE_MESSAGE, true);
    EXPECT_EQ(node.getProcessFunc(), running);
    built.sendBool(TrackNode::ACTIVE_MESSAGE, false);
    EXPECT_TRUE(node.getProcessFunc().isNull()) << "18 changed";
    built.sendBool(TrackNode::ACTIVE_MESSAGE, true);
    EXPECT_FALSE(node.getProcessFunc().isNull());

    // One latency value sets two lines of the device chain, for audio and for notes. They have to
    // stay equal or the two would reach the devices apart from each other.
    built.sendDelay(TrackNode::COMPENSATION_LATENCY_MESSAGE, 64);
    EXPECT_EQ(node.getDeviceChainNode()->getInputAudioDelay().getDelay(), 64) << "19";
    EXPECT_EQ(node.getDeviceChainNode()->getInputNoteDelay().getDelay(), 64) << "19";
    // A plain int32 under the same message id is refused: the delay stays 64 and the refusal is
    // counted. The count is checked again below to show that the model's setters do not send such
    // messages.
    built.sendInt(TrackNode::COMPENSATION_LATENCY_MESSAGE, 32);
    EXPECT_EQ(node.getDeviceChainNode()->getInputAudioDelay().getDelay(), 64) << "a bare value brings no line";
    EXPECT_EQ(node.getRefusedDelayMessageCount(), 1u);

    // Input 50 and sequencer 80 give the clip audio 50 - 80, held at 0. With 120 and 80 below, it
    // gets the difference of 40, and the clip state moves from 50 to 120 with the input.
    built.sendDelay(TrackNode::INPUT_DELAYS_MESSAGE, 50, 80);
    EXPECT_EQ(node.getClipAudioDelay()->getDelay(), 0) << "20, input below sequencer";
    EXPECT_EQ(node.getSequencedNoteDelay()->getDelay(), 50);
    EXPECT_EQ(node.getClipStateDelay()->getDelay(), 50) << "the clip state follows the input's delay";
    EXPECT_EQ(node.getMidiParameterContainerNode()->getDelay(), 50);
    // A flat lane number is split into the player's two indices: 0 is (0, 0), 1 is (0, 1), 2 is
    // (1, 0) and 3 is (1, 1).
    for (std::uint32_t lane = 0; lane < core::NoteLaneSequencerChain::LANES; ++lane) {
        EXPECT_EQ(node.getClipPlayer()->getLane(lane / 2, lane % 2).getDelay(), 80) << lane;
    }
    built.sendDelay(TrackNode::INPUT_DELAYS_MESSAGE, 120, 80);
    EXPECT_EQ(node.getClipAudioDelay()->getDelay(), 40);
    EXPECT_EQ(node.getClipStateDelay()->getDelay(), 120);

    built.sendDelay(TrackNode::NOTE_OUTPUT_DELAY_MESSAGE, 33);
    EXPECT_EQ(node.getNoteOutputDelay()->getDelay(), 33) << "21";

    // The front end's stores reach the node as records with their lines.
    built.mProject.edit([&] {
        // The messages sent above went straight to the node and left the model's values alone.
        // These setters change the model, and the checks after them show that its records reach
        // the same parts of the node.
        built.mTrack->setNoteOutputCompensationDelay(12);
        built.mTrack->setDelayAtInputRelativeToSequencer(120);
        built.mTrack->setTrackSequencerDelay(30);
        built.mTrack->setCompensationLatencyInSamples(16);
    });
    EXPECT_EQ(node.getNoteOutputDelay()->getDelay(), 12);
    // The model's two delays are set one after the other, and the outcome has to reflect both: 120
    // - 30 = 90. The lane below gets the sequencer's 30 undiminished.
    EXPECT_EQ(node.getClipAudioDelay()->getDelay(), 90);
    EXPECT_EQ(node.getClipPlayer()->getLane(0, 1).getDelay(), 30);
    EXPECT_EQ(node.getDeviceChainNode()->getInputAudioDelay().getDelay(), 16);
    EXPECT_EQ(node.getRefusedDelayMessageCount(), 1u);

    // The fixture has not run the document's countdown to its end, so the lanes are not ready yet
    // and the message alone accounts for the change.
    EXPECT_FALSE(node.getClipPlayer()->getLane(1, 1).isReady());
    built.send(TrackNode::LANES_READY_MESSAGE);
    for (std::uint32_t lane = 0; lane < core::NoteLaneSequencerChain::LANES; ++lane) {
        EXPECT_TRUE(node.getClipPlayer()->getLane(lane / 2, lane % 2).isReady()) << "26, lane " << lane;
    }

    // Automatic monitoring hears an armed track's input; the document's monitor rules without it.
    built.sendBool(TrackNode::ARM_MESSAGE, true);
    EXPECT_TRUE(built.launcher().isArmed());
    // Both bits are needed: one holds the wanted arm state, the other says that a change is
    // waiting. Masking and comparing with the full mask fails if either is missing.
    constexpr auto PENDING_ARM = core::TrackRecorderNode::PENDING_ARMED | core::TrackRecorderNode::ARM_CHANGE_PENDING;
    EXPECT_EQ(node.getRecorderNode()->getState() & PENDING_ARM, PENDING_ARM);
    // The monitoring state is worked out while a block runs, not when the message arrives, so each
    // change of a switch is followed by a block before the state is read.
    built.documentBlock();
    EXPECT_TRUE(node.getAutoMonitor()->isMonitoring());
    built.sendBool(TrackNode::AUTO_MONITOR_MESSAGE, false);
    built.sendBool(TrackNode::MONITOR_MESSAGE, false);
    built.documentBlock();
    EXPECT_FALSE(node.getAutoMonitor()->isMonitoring());
    built.sendBool(TrackNode::MONITOR_MESSAGE, true);
    built.documentBlock();
    EXPECT_TRUE(node.getAutoMonitor()->isMonitoring());
}

TEST(TrackNodeTest, LiveAudioAndNotesPassOnlyWhileTheTrackMonitors)
{
    // Runs the same sequence for both kinds of input. Exactly one kind is selected in each pass,
    // and the two assertions after the build make sure that the node sees it that way.
    for (const bool audio : {true, false}) {
        SCOPED_TRACE(audio ? "audio" : "notes");
        TrackProject built([audio](ProjectModel& project, core::Track& track) {
            audio ? selectHardwareInput(project, track) : selectOmniInput(project, track);
            storeAsRead<core::TrackClass::AutoMonitorAttributeDefinition>(track, false);
        });
        TrackNode& node = *built.mNode;
        ASSERT_EQ(node.hasAudioInput(), audio);
        ASSERT_EQ(node.hasNoteInput(), !audio);
        // Off, on and off again: the last step shows that the input is cut when monitoring ends,
        // and not merely that it starts out silent.
        for (const bool monitor : {false, true, false}) {
            SCOPED_TRACE(monitor);
            built.sendBool(TrackNode::MONITOR_MESSAGE, monitor);
            // The source is filled after the document's block and before the track is run once
            // more by hand, so that this second run finds the test's signal in it. Filling it
            // earlier would leave it to the document's block to keep the signal.
            const engine::Context context = built.documentBlock();
            core::EngineObjectNode* source = node.getInputSelectorNode()->getSelectedSource();
            core::NoteEventBuffer notes(4);
            if (audio) {
                // The whole buffer is 0.25 and no clip plays and nothing feeds the summation, so
                // the adder's first sample is 0.25 when the input passes and 0 when it does not.
                dynamic_cast<core::AudioSourceNode&>(*source).getAudioBuffer()->setConstant(0.25f);
            } else {
                engine::NoteEvent on;
                on.eventType = engine::NoteEvent::NOTE_ON;
                on.key = 60;
                on.value = 0.8f;
                notes.add(on);
                // merge() takes an array of note buffers and its length, so even a single buffer
                // is wrapped in a list.
                const core::NoteEventBuffer* list[] = {&notes};
                dynamic_cast<core::OmniNoteSourceNode&>(*source).merge(list, 1);
            }
            node.processf(&context);
            if (audio) {
                EXPECT_FLOAT_EQ(firstSample(const_cast<engine::AdditionProcessor22*>(node.getInputAdder())->getOutport(0)),
                                monitor ? 0.25f : 0.0f);
            } else {
                auto* merger = const_cast<engine::NoteMergeProcessor<engine::NoteEvent>*>(node.getDeviceInputMerger());
                EXPECT_EQ(noteCount(merger->getOutport(0)) != 0, monitor);
            }
        }
    }
}

/// A project whose track hears a stereo hardware input while the document says it monitors.
TrackProject::Preparation monitoredHardwareInput()
{
    return [](ProjectModel& project, core::Track& track) {
        selectHardwareInput(project, track);
        // Automatic monitoring has to be off: with it on, the build sets monitor to the arm state,
        // and this track is not armed.
        storeAsRead<core::TrackClass::AutoMonitorAttributeDefinition>(track, false);
        storeAsRead<core::TrackClass::MonitorAttributeDefinition>(track, true);
    };
}

// The track's block looks at the adder's samples and puts the device chain and the strip to sleep
// when there is nothing to process. The test drives one track through silent and sounding blocks
// and reads the outcome after each.
TEST(TrackNodeTest, TheChainAndTheStripRunOnlyWhileTheAdderCarriesAudioOrNotesArrive)
{
    TrackProject built(monitoredHardwareInput());
    TrackNode& node = *built.mNode;
    ASSERT_TRUE(node.hasAudioInput());
    auto& input = dynamic_cast<core::AudioSourceNode&>(*node.getInputSelectorNode()->getSelectedSource());
    // The threshold itself still counts as silence, on either side of zero, and twice the
    // threshold does not. The negative -0.5 shows that the size matters and not the sign. The
    // closing 0 shows that one silent block is enough to stop both parts again.
    const struct {
        float level;
        bool runs;
    } blocks[] = {{0.0f, false},  {TrackNode::SILENCE, false}, {-TrackNode::SILENCE, false},
                  {2.0f * TrackNode::SILENCE, true}, {-0.5f, true}, {0.0f, false}};
    for (const auto& block : blocks) {
        SCOPED_TRACE(block.level);
        const engine::Context context = built.documentBlock();
        engine::AudioBuffer& buffer = *input.getAudioBuffer();
        // One frame of the last channel carries the level: every frame of every channel is looked at.
        buffer.setConstant(0.0f);
        // With a stride of 2 the samples of both channels lie side by side, so the buffer holds 2
        // * 256 = 512 of them. Index 511 is then the second channel of frame 255, the last place a
        // scan would reach.
        buffer.setStride(2);
        std::fill(buffer.getSamples(), buffer.getSamples() + 2 * BLOCK, 0.0f);
        buffer.getSamples()[2 * BLOCK - 1] = block.level;
        node.processf(&context);
        // A sleeping chain is recognised by its null process function, while the strip has a flag
        // of its own. Both have to agree with the table in the same block that carried the level.
        EXPECT_EQ(!node.getDeviceChainNode()->getProcessFunc().isNull(), block.runs);
        EXPECT_EQ(node.getMixerNode()->isActive(), block.runs);
    }
}

// The audio stays silent throughout, so what wakes the chain here is the notes. The same notes
// then serve to show that muting the strip also silences what the devices send out.
TEST(TrackNodeTest, NotesWakeTheChainAndTheDevicesNotesAreMutedWithTheStrip)
{
    TrackProject built([](ProjectModel& project, core::Track& track) {
        selectOmniInput(project, track);
        storeAsRead<core::TrackClass::AutoMonitorAttributeDefinition>(track, false);
        storeAsRead<core::TrackClass::MonitorAttributeDefinition>(track, true);
    });
    TrackNode& node = *built.mNode;
    // The mute behind the devices takes its control from the strip's mute state outport, so the
    // notes obey the same state as the audio and need no separate setting.
    auto* deviceMute = const_cast<engine::NoteMuteProcessor*>(node.getDeviceOutputMute());
    EXPECT_EQ(deviceMute->getInport(1)->getOutport(),
              node.getMixerNode()->getOutport(core::MixerModuleNode::MUTE_STATE_OUTPORT));
    auto* mute = dynamic_cast<core::BooleanValueAtom*>(
        dynamic_cast<core::MixerModuleBase&>(*built.mTrack->getMixer()).getMute());
    ASSERT_NE(mute, nullptr);
    // Plays one note-on through a whole block and returns how many note-ons leave the device mute.
    // Other events are not counted, so a note-off that comes out when the mute closes does not
    // disturb the result.
    const auto playNote = [&](std::int32_t key) {
        const engine::Context context = built.documentBlock();
        core::NoteEventBuffer notes(4);
        engine::NoteEvent on;
        on.eventType = engine::NoteEvent::NOTE_ON;
        on.key = key;
        on.value = 0.8f;
        notes.add(on);
        const core::NoteEventBuffer* list[] = {&notes};
        dynamic_cast<core::OmniNoteSourceNode&>(*node.getInputSelectorNode()->getSelectedSource()).merge(list, 1);
        node.processf(&context);
        const auto& out = *static_cast<const engine::EventBuffer<engine::NoteEvent>*>(deviceMute->getOutport(0)->findBuffer());
        std::uint32_t ons = 0;
        for (std::uint32_t i = 0; i < out.getCount(); ++i) {
            ons += out[i].eventType == engine::NoteEvent::NOTE_ON ? 1 : 0;
        }
        return ons;
    };
    EXPECT_EQ(playNote(60), 1u) << "the strip plays: the devices' notes pass";
    EXPECT_FALSE(node.getDeviceChainNode()->getProcessFunc().isNull()) << "notes alone wake the chain";
    // The atom changes at once, but the note mute sees it by way of the strip's outport. One block
    // therefore has to pass, whose count is ignored, before the next note can be expected to be
    // held back.
    built.mProject.edit([&] { mute->setValue(true); });
    playNote(61);   // the mute state the strip reads in this block
    EXPECT_EQ(playNote(62), 0u) << "the strip is muted: so are the devices' notes";
}

// Recording is started by hand: the context is a copy whose flags the test sets, and
// processRecording() runs before processf() so that the recorder is already in its note clip state
// when the block decides about the sequenced notes.
TEST(TrackNodeTest, ATrackRecordingNotesWithoutOverdubMutesItsSequencedNotes)
{
    TrackProject built([](ProjectModel& project, core::Track& track) {
        selectOmniInput(project, track);
        storeAsRead<core::TrackClass::ArmAttributeDefinition>(track, true);
    });
    TrackNode& node = *built.mNode;
    engine::Context context = built.documentBlock();
    // The control is true when notes pass and false when they are muted, the reverse of what the
    // processor's name suggests. That is why the check at the end compares it directly with
    // overdub.
    EXPECT_TRUE(node.getSequencedNoteMute()->getDefaultControl()) << "not recording: the sequenced notes play";
    // Both flags are set on the test's copy, so the document's own context stays as it was.
    context.mIsRecording = true;
    context.playing = true;
    node.processRecording(&context);
    ASSERT_EQ(node.getRecorderNode()->getClipState(), core::TrackRecorderNode::INSTRUMENT_CLIP);
    EXPECT_TRUE(node.isMidiRecordingActive());
    for (const bool overdub : {false, true}) {
        SCOPED_TRACE(overdub);
        // The same recording is run with overdub off and then on. The control has to follow each
        // time, which shows that it is decided anew in each block.
        context.mOverdubWhenRecording = overdub;
        node.processf(&context);
        EXPECT_EQ(node.getSequencedNoteMute()->getDefaultControl(), overdub);
    }
}

// Report times count from the start of the current block. Each run of the node sends off those
// that fall inside the block and takes one block's length from the rest.
TEST(TrackNodeTest, LaunchReportsLeaveWhenDueTheRestMoveABlockEarlierAndAFullRingDropsTheNewest)
{
    TrackProject built;
    TrackNode& node = *built.mNode;
    const engine::Context context = built.documentBlock();
    // Times are in 256ths of a frame, so a block of 256 frames is 65536 long. The first report, at
    // 2560, is due at once. The second, at 68096, becomes 68096 - 65536 = 2560, and the third, at
    // 130816, becomes 65280, which is frame 255 and still inside the next block.
    constexpr std::int32_t FRAME = 256;
    node.appendLaunchReport(10 * FRAME, TrackNode::LAUNCHED_REPORT, nullptr);
    node.appendLaunchReport((BLOCK + 10) * FRAME, TrackNode::SLOT_RECORDING_REPORT, nullptr);
    node.appendLaunchReport((2 * BLOCK - 1) * FRAME, TrackNode::RETURNED_TO_ARRANGEMENT_REPORT, nullptr);
    node.processf(&context);
    ASSERT_EQ(node.getPendingReportCount(), 2u);
    EXPECT_EQ(node.getPendingReport(0).time, 10 * FRAME);
    EXPECT_EQ(node.getPendingReport(0).kind, TrackNode::SLOT_RECORDING_REPORT);
    EXPECT_EQ(node.getPendingReport(1).time, (BLOCK - 1) * FRAME);
    // The same context serves again, since the node itself moves the times on by one block for
    // each run.
    node.processf(&context);
    EXPECT_EQ(node.getPendingReportCount(), 0u) << "the last frame of the block is due";

    // Two reports more than the ring's size are offered, but it holds one fewer than its size.
    // That leaves 2 + 1 = 3 dropped, whatever the size is. The times count up from 0, so the one
    // found at the front tells which end was dropped.
    for (std::uint32_t i = 0; i < TrackNode::REPORT_RING_SIZE + 2; ++i) {
        node.appendLaunchReport(static_cast<std::int32_t>(i), TrackNode::LAUNCHED_REPORT, nullptr);
    }
    EXPECT_EQ(node.getPendingReportCount(), TrackNode::REPORT_RING_SIZE - 1);
    EXPECT_EQ(node.getDroppedReportCount(), 3u);
    EXPECT_EQ(node.getPendingReport(0).time, 0) << "the oldest stays";
    built.mProject.tick();
}

// Sends the same stop to the master and to a main track and watches when the pending action is
// used up. A main track does it in its own block; the master keeps it until the document's next
// block, so its launcher does not run twice.
TEST(TrackNodeTest, TheMastersSequencersRunOnceABlockFromTheDocumentNode)
{
    TrackProject built;
    TrackNode* master = built.rootGroup().getMasterTrackNode();
    ASSERT_NE(master, nullptr);
    ASSERT_TRUE(master->isProjectMaster());
    ASSERT_FALSE(built.mNode->isProjectMaster());
    // Only the master's launcher follows the transport's time signature.
    EXPECT_NE(master->getCurrentTimeSignature(), nullptr);
    EXPECT_EQ(built.mNode->getCurrentTimeSignature(), nullptr);
    // A copy, because it is used for running both tracks by hand while further document blocks go
    // by.
    const engine::Context context = built.documentBlock();
    for (TrackNode* track : {master, built.mNode}) {
        SCOPED_TRACE(track == master ? "master" : "main track");
        built.mProject.edit([&] { built.mProject.manager().sendMessageToNode(track, TrackNode::STOP_MESSAGE, nullptr); });
        ASSERT_NE(track->getLauncherSequencer()->getPendingAction(), nullptr);
        track->processf(&context);
        // Reads as: after the track's own block something is still pending exactly when the track
        // is the master. For the main track the document block that follows then finds nothing
        // left to do.
        EXPECT_EQ(track->getLauncherSequencer()->getPendingAction() != nullptr, track == master)
            << "the master's block leaves its sequencers to the document node";
        built.documentBlock();
        EXPECT_EQ(track->getLauncherSequencer()->getPendingAction(), nullptr);
    }
}

TEST(TrackNodeTest, ATrackInAnInactiveGroupStopsRecordsNothingClearsItsMetersAndOffersSilence)
{
    TrackProject built(monitoredHardwareInput());
    TrackNode& node = *built.mNode;
    auto& input = dynamic_cast<core::AudioSourceNode&>(*node.getInputSelectorNode()->getSelectedSource());
    // One block as the track sees it: the document's block, a level of 0.5 at the input, then the
    // track's processing and its recording. The level is written afresh in each call, after the
    // document's block.
    const auto playBlock = [&] {
        const engine::Context context = built.documentBlock();
        input.getAudioBuffer()->setConstant(0.5f);
        node.processf(&context);
        node.processRecording(&context);
        return context;
    };
    // The strip's meter publishes, as it does while the front end shows it.
    auto* meter = dynamic_cast<core::VuMeterNode*>(node.getMixerNode()->getMeterNode());
    ASSERT_NE(meter, nullptr);
    ASSERT_NE(meter->getHelperNode(), nullptr);
    alignas(16) std::array<unsigned char, core::VuMeterNode::RECORD_SIZE> record{};
    // The meter's helper is pointed at this local record, which gives the meter somewhere to
    // publish without a front end. Its size and alignment are those the record needs.
    meter->getHelperNode()->setSlotAddress(record.data());
    engine::Arguments publishing;
    publishing.addBool(true);
    // Handed to the node directly and not through the node manager, so it takes effect at once and
    // the arguments can stay on the stack.
    meter->handleMessage(core::AnalysisAtomNode::PUBLISHING_MESSAGE, &publishing);
    // A loud block has to come first: with a peak above 0 beforehand, the 0 found after the
    // switch-off proves that the meter was cleared.
    playBlock();
    EXPECT_GT(meter->getPeak(0), 0.0f);
    const auto sourceOutport = [](ModelObject* source) {
        return dynamic_cast<core::SelectableAudioSourceNode&>(*core::EngineObject::nodeOf(source)).getAudioOutport();
    };
    const auto noteOutport = [](ModelObject* source) {
        return dynamic_cast<core::NoteSourceNode&>(*core::EngineObject::nodeOf(source)).getNoteOutport();
    };
    // These are shared outports, so the checks compare addresses: a source of an inactive track
    // has to hand out exactly this silence and not a buffer of its own that still holds the last
    // block.
    const engine::AudioOutport* silence = engine::AudioOutport::getSilentOutport(2);
    const engine::EventOutport* empty = engine::EventOutport::getEmptyNoteOutport();
    EXPECT_NE(sourceOutport(built.mTrack->getPostFaderSource()), silence);

    auto* inactive = new engine::Arguments;
    inactive->addBool(false);
    // The message goes to the group and not to the track. What follows is the group telling its
    // tracks, and the track keeps that apart from its own activity as the state of its parent.
    built.mProject.edit([&] {
        built.mProject.manager().sendMessageToNode(&built.rootGroup(), core::TrackGroupNode::ACTIVE_MESSAGE, inactive);
    });
    EXPECT_FALSE(node.isParentActive());
    EXPECT_TRUE(node.getProcessFunc().isNull());
    EXPECT_EQ(meter->getPeak(0), 0.0f) << "the strip's meter is cleared";
    // All the points at which others can take the track's audio are tried, before and after the
    // fader and with the delay, because each source has its own outport to replace.
    for (ModelObject* source : {built.mTrack->getPreFaderSource(), built.mTrack->getPostFaderSource(),
                                built.mTrack->getPostFaderSourceWithDelay()}) {
        EXPECT_EQ(sourceOutport(source), silence);
    }
    for (ModelObject* source : {built.mTrack->getPostFxNoteSource(), built.mTrack->getPostFxNoteSourceWithDelay()}) {
        EXPECT_EQ(noteOutport(source), empty);
    }
    // An arm change waits for the recorder's next block, which an inactive track does not run.
    constexpr auto PENDING = core::TrackRecorderNode::ARM_CHANGE_PENDING;
    built.sendBool(TrackNode::ARM_MESSAGE, true);
    const engine::Context context = built.documentBlock();
    node.processRecording(&context);
    EXPECT_EQ(node.getRecorderNode()->getState() & PENDING, PENDING);

    auto* active = new engine::Arguments;
    active->addBool(true);
    // Switching the group back on has to undo all of it without a rebuild: the process function
    // returns, the source offers real audio again, and the arm change that was left waiting is
    // taken up by the next recording run.
    built.mProject.edit([&] {
        built.mProject.manager().sendMessageToNode(&built.rootGroup(), core::TrackGroupNode::ACTIVE_MESSAGE, active);
    });
    EXPECT_FALSE(node.getProcessFunc().isNull());
    EXPECT_NE(sourceOutport(built.mTrack->getPostFaderSource()), silence);
    playBlock();
    EXPECT_EQ(node.getRecorderNode()->getState() & PENDING, 0) << "active again: the recorder runs";
}

// Works on the node's child lists through the node manager, without going through the model's
// relationships. Prerequisites are merely referred to, while automation lanes become the track's
// own.
TEST(TrackNodeTest, ChildListsHoldLanesAndEveryPrerequisite)
{
    // The room grows on the document thread as the inserts are queued, past any fixed size.
    constexpr std::size_t PREREQUISITES = 200;
    TrackProject built;
    TrackNode& node = *built.mNode;
    // One node stands in for all the prerequisites. The list keeps duplicates, so the same node
    // counts 200 times, and no other tracks are needed to fill it.
    TrackNode* other = built.rootGroup().getMasterTrackNode();
    // Starts at -1 so that the 0 below is known to have been written by the call. An empty list
    // gives a null array along with that count.
    int count = -1;
    EXPECT_EQ(node.getDependencies(count), nullptr);
    EXPECT_EQ(count, 0);
    built.mProject.edit([&] {
        for (std::size_t index = 0; index < PREREQUISITES; ++index) {
            built.mProject.manager().queueAddChildNode(&node, TrackNode::PREREQUISITES_LIST, other, index);
        }
    });
    ASSERT_EQ(node.getPrerequisites().size(), PREREQUISITES);
    EXPECT_EQ(node.getRefusedChildCount(), 0u);
    // The pointer is kept for a later comparison as well as for reading: it shows whether the list
    // moves to new memory when it grows.
    core::ComponentNode* const* dependencies = node.getDependencies(count);
    ASSERT_EQ(count, static_cast<int>(PREREQUISITES));
    EXPECT_EQ(dependencies[0], other);
    EXPECT_EQ(dependencies[PREREQUISITES - 1], other);
    EXPECT_EQ(other->getOwnerNode(), &built.rootGroup()) << "a prerequisite keeps its owner";
    built.mProject.edit([&] { built.mProject.manager().queueRemoveChildNode(&node, TrackNode::PREREQUISITES_LIST, other, 0); });
    EXPECT_EQ(node.getPrerequisites().size(), PREREQUISITES - 1);
    // One removal left 199 entries and these two make 201, more than the list has held so far. The
    // array is still the same one, so the earlier growth had left room beyond 200.
    built.mProject.edit([&] {
        built.mProject.manager().queueAddChildNode(&node, TrackNode::PREREQUISITES_LIST, other, 0);
        built.mProject.manager().queueAddChildNode(&node, TrackNode::PREREQUISITES_LIST, other, 0);
    });
    EXPECT_EQ(node.getDependencies(count), dependencies) << "the room made for more is kept";
    EXPECT_EQ(count, static_cast<int>(PREREQUISITES + 1));
    built.mProject.edit([&] { built.mProject.manager().queueClearChildNodes(&node, TrackNode::PREREQUISITES_LIST); });
    EXPECT_TRUE(node.getPrerequisites().empty());

    constexpr std::size_t LANES = 200;
    // Holds the lane objects for the length of the test, so clearing the node's list below takes
    // the lanes out of the processor without deleting their objects.
    std::vector<SmartPtr<ModelObject>> lanes;
    built.mProject.edit([&] {
        for (std::size_t index = 0; index < LANES; ++index) {
            lanes.push_back(built.mProject.make("permanent_automation_lane"));
            core::EngineObjectNode* lane = core::EngineObject::nodeOf(lanes.back().get());
            // Inside the lambda a failed assertion leaves the lambda and not the test, so the size
            // check after the edit is what then stops the test.
            ASSERT_NE(lane, nullptr);
            built.mProject.manager().queueAddChildNode(&node, TrackNode::LANES_LIST, lane, index);
        }
    });
    core::TrackAutomationLanesProcessor& processor = *node.getAutomationLanes();
    ASSERT_EQ(processor.getLanes().size(), LANES);
    EXPECT_EQ(processor.getRefusedLaneCount(), 0u);
    EXPECT_EQ(node.getRefusedChildCount(), 0u);
    EXPECT_EQ(processor.getLanes().at(0), core::EngineObject::nodeOf(lanes.front().get())) << "in the track's order";
    EXPECT_EQ(processor.getLanes().at(LANES - 1), core::EngineObject::nodeOf(lanes.back().get()));
    EXPECT_EQ(processor.getLanes().at(LANES - 1)->getOwnerNode(), &node);
    EXPECT_EQ(processor.getLanes().at(0)->getOwnerNode(), &node) << "lanes belong to the track";
    built.mProject.edit([&] { built.mProject.manager().queueClearChildNodes(&node, TrackNode::LANES_LIST); });
    EXPECT_EQ(processor.getLanes().size(), 0u);
}

// The front end may swap the track's mixer and device chain objects while the node keeps running
// with the ones it was built from. The test compares the addresses before and after and then plays
// a block through the old parts.
TEST(TrackNodeTest, MembersTheFrontEndReplacesKeepTheirNodesWhileTheTrackNodeNamesThem)
{
    TrackProject built(monitoredHardwareInput());
    TrackNode& node = *built.mNode;
    core::TrackMixerModuleNode* strip = node.getMixerNode();
    core::DeviceChainNode* chain = node.getDeviceChainNode();
    built.mProject.edit([&] {
        using Track = core::TrackClass;
        // The new objects are held by temporaries that end with the statement, so the track's
        // relationship is what keeps them. The same statement makes the track let go of the old
        // ones.
        orrery::core::replaceValue<Track::MixerRelationshipDefinition>(*built.mTrack,
                                                                       built.mProject.make("track_mixer_module").get());
        orrery::core::replaceValue<Track::DeviceChainRelationshipDefinition>(*built.mTrack,
                                                                             built.mProject.make("device_chain").get());
    });
    // The tick is the document thread's chance to free what has been let go. If the old strip or
    // chain were freed here, the block below would run on deleted nodes.
    built.mProject.tick();
    // The node still runs the parts it was built with; none of them went with its object.
    EXPECT_EQ(node.getMixerNode(), strip);
    EXPECT_EQ(node.getDeviceChainNode(), chain);
    auto& input = dynamic_cast<core::AudioSourceNode&>(*node.getInputSelectorNode()->getSelectedSource());
    const engine::Context context = built.documentBlock();
    input.getAudioBuffer()->setConstant(0.5f);
    node.processf(&context);
    EXPECT_TRUE(strip->isActive());
}

/// A device in the track's chain whose contents hold a parallel container with one nested chain and its strip;
/// the strip is returned.
SmartPtr<ModelObject> addChainStripDevice(ProjectModel& project, core::Track& track, SmartPtr<ModelObject>& device)
{
    // Builds from the inside out: the strip goes into the nested chain, that into the container,
    // the container into the contents and the contents into the device. The device joins the track
    // last, so the chain receives a complete tree. The caller gets the device too, in order to
    // move or release it.
    device = project.make("native_device");
    SmartPtr<ModelObject> contents = project.make("device_contents");
    SmartPtr<ModelObject> container = project.make("parallel_nested_device_chain_container");
    SmartPtr<ModelObject> nested = project.make("nested_device_chain");
    SmartPtr<ModelObject> strip = project.make("device_chain_mixer_module");
    dynamic_cast<core::NestedDeviceChain&>(*nested).setMixer(strip.get());
    dynamic_cast<core::MultiNestedDeviceChainContainer&>(*container).insertIntoNestedDeviceChains(nested.get(), 0);
    dynamic_cast<core::GenericModuleBase&>(*contents).insertIntoChildComponents(container.get(), 0);
    dynamic_cast<core::Device&>(*device).setDeviceContents(contents.get());
    dynamic_cast<core::DeviceChain&>(*track.getDeviceChain()).insertIntoDevices(device.get(), 0);
    return strip;
}

const engine::Outport* trackMuteOf(core::Track& track)
{
    // Looks the mute up from the track's present mixer in each call, so the expected outport is
    // that of the strip the track has now. The reference cast throws if the mixer's node cannot
    // supply a mute source.
    return dynamic_cast<core::SendMuteSourceHolder&>(*core::EngineObject::nodeOf(track.getMixer()))
        .getSendMuteSource()
        ->getOutport(0);
}

// The front end may move a device out of a track and then delete the track: the chain strip inside the device
// must not read the mute of a strip that went with it (ASan: a use after free).
TEST(TrackNodeTest, AChainStripMovedToAnotherTrackFollowsThatTracksMuteAndOutlivesTheOneItLeft)
{
    // Declared before the project, these two would be destroyed after it. That is why the test
    // sets them to null inside an edit at the end, while the project is still there to handle the
    // release.
    SmartPtr<ModelObject> device;
    SmartPtr<ModelObject> strip;
    TrackProject built([&](ProjectModel& project, core::Track& track) {
        strip = addChainStripDevice(project, track, device);
    });
    auto& group = dynamic_cast<core::TrackGroup&>(*built.mProject.document().getTrackGroup());
    SmartPtr<ModelObject> otherObject = built.mProject.make("track");
    auto& other = dynamic_cast<core::Track&>(*otherObject);
    core::DeviceChainMixerModuleNode* stripNode = nullptr;
    // The strip's node is fetched and then told which track strip's mute to follow, all in one
    // edit. This gives the mute source a known connection to the first track before the move.
    built.mProject.edit([&] {
        group.insertIntoOwnedMainTracks(otherObject.get(), 1);
        stripNode = dynamic_cast<core::DeviceChainMixerModuleNode*>(core::EngineObject::initializedNodeOf(strip.get()));
        auto* arguments = new engine::Arguments;
        arguments->addEngineObject(core::EngineObject::nodeOf(built.mTrack->getMixer()));
        built.mProject.manager().sendMessageToNode(stripNode, core::DeviceChainMixerModuleNode::TRACK_MUTE_MESSAGE,
                                                   arguments);
    });
    ASSERT_NE(stripNode, nullptr);
    ASSERT_NE(other.getNode(), nullptr);
    engine::BoolOrProcessor& mute = stripNode->getMuteSource();
    EXPECT_EQ(mute.getInport(1)->getOutport(), trackMuteOf(*built.mTrack));

    // The device leaves one chain and enters the other within a single edit, and its local
    // reference keeps it alive in between. No mute message is sent this time: the strip has to be
    // reconnected by the move itself.
    built.mProject.edit([&] {
        dynamic_cast<core::DeviceChain&>(*built.mTrack->getDeviceChain()).removeFromDevices(device.get(), 0, false);
        dynamic_cast<core::DeviceChain&>(*other.getDeviceChain()).insertIntoDevices(device.get(), 0);
    });
    EXPECT_EQ(mute.getInport(1)->getOutport(), trackMuteOf(other));

    // The deletion is applied first and the tick then lets the document thread free the track.
    // Running the mute afterwards reads its inputs, so a connection left on the old strip would be
    // a read of freed memory.
    built.mProject.edit([&] { built.deleteTrack(); });
    built.mProject.tick();
    EXPECT_EQ(mute.getInport(1)->getOutport(), trackMuteOf(other));
    const engine::Context& context = built.documentBlock();
    mute.runIfChosen(&context);
    EXPECT_FALSE(mute.getOutput());
    // The other track holds them now; their nodes go with the document.
    built.mProject.edit([&] {
        device = nullptr;
        strip = nullptr;
    });
}

// A lane may name an atom that a node of another track holds (its strip's volume): when the front end deletes
// that track, the lane lets go of the atom's node and its chain as the track's delete record applies, before the
// document thread frees them.
TEST(TrackNodeTest, ALaneOnAnAtomHeldInAnotherTrackLetsGoWhenThatTracksRecordApplies)
{
    // The second track is inserted at index 1 to keep the fixture's own track at 0. The lane
    // belongs to the fixture's track and names an atom of the second one, so it outlives what it
    // plays into.
    TrackProject built;
    auto& group = dynamic_cast<core::TrackGroup&>(*built.mProject.document().getTrackGroup());
    SmartPtr<ModelObject> otherObject = built.mProject.make("track");
    auto& other = dynamic_cast<core::Track&>(*otherObject);
    // A raw pointer into the other track's mixer, valid as long as that track is. After the
    // deletion it is not touched again; the checks then go through the lane.
    ModelObject* volume = dynamic_cast<core::MixerModuleBase&>(*other.getMixer()).getVolume();
    SmartPtr<ModelObject> laneObject = built.mProject.make("permanent_automation_lane");
    built.mProject.edit([&] {
        group.insertIntoOwnedMainTracks(otherObject.get(), 1);
        dynamic_cast<core::PermanentAutomationLane&>(*laneObject).setValueAtom(volume);
        built.mTrack->insertIntoAutomationLanes(laneObject.get(), 0);
    });
    auto& lane = dynamic_cast<core::AutomationLaneNode&>(*core::EngineObject::nodeOf(laneObject.get()));
    ASSERT_NE(lane.getValueNode(), nullptr);
    ASSERT_EQ(lane.getValueNode(), core::EngineObject::nodeOf(volume));
    ASSERT_NE(lane.getChain(), nullptr);

    // Uses action() and not edit(), so that the chunk and the tick can be taken as separate steps.
    // The lane is examined between the two, once the record has been applied and before anything
    // is freed.
    built.mProject.action([&] {
        group.removeFromOwnedMainTracks(otherObject.get(), 1, true);
        otherObject = nullptr;
    });
    built.mProject.chunk();
    EXPECT_EQ(lane.getValueNode(), nullptr);
    EXPECT_EQ(lane.getChain(), nullptr);
    built.mProject.tick();
    built.documentBlock();   // nothing freed is read (ASan)
    EXPECT_EQ(lane.getValueNode(), nullptr);
}

TEST(TrackNodeTest, TheRecorderKeepsTheDocumentNodesServicesAndTheLauncherKnowsWhetherLiveNotesComeIn)
{
    // One project at a time: each one's engine is the process's current one.
    {
        TrackProject plain;
        // The cast turns the document node's pointer into that of its services interface, which
        // may have another address, so that both sides of the comparison have the same type.
        EXPECT_EQ(plain.mNode->getRecorderNode()->getDocumentNodeServices(),
                  static_cast<core::DocumentNodeServices*>(plain.mRoot));
        EXPECT_FALSE(plain.launcher().hasNoteInput()) << "no input selected";
    }
    TrackProject omni(selectOmniInput);
    EXPECT_TRUE(omni.launcher().hasNoteInput());
}

// A lane the front end takes out of the track's list stops automating its value at once, whether it is removed
// alone or with the whole list, and whether or not its object goes later.
TEST(TrackNodeTest, ALaneOutOfTheTracksListNoLongerPlaysIntoItsValue)
{
    // Both lanes play into the same strip, one on its volume and one on its pan, so that taking
    // one away can be seen to leave the other alone.
    TrackProject built;
    ModelObject* volume = dynamic_cast<core::MixerModuleBase&>(*built.mTrack->getMixer()).getVolume();
    ModelObject* pan = dynamic_cast<core::MixerModuleBase&>(*built.mTrack->getMixer()).getPan();
    SmartPtr<ModelObject> onVolume = built.mProject.make("permanent_automation_lane");
    SmartPtr<ModelObject> onPan = built.mProject.make("permanent_automation_lane");
    built.mProject.edit([&] {
        dynamic_cast<core::PermanentAutomationLane&>(*onVolume).setValueAtom(volume);
        built.mTrack->insertIntoAutomationLanes(onVolume.get(), 0);
        dynamic_cast<core::PermanentAutomationLane&>(*onPan).setValueAtom(pan);
        built.mTrack->insertIntoAutomationLanes(onPan.get(), 1);
    });
    auto& volumeNode = dynamic_cast<core::ValueAtomNode&>(*core::EngineObject::nodeOf(volume));
    auto& panNode = dynamic_cast<core::ValueAtomNode&>(*core::EngineObject::nodeOf(pan));
    ASSERT_NE(volumeNode.getAutomationChain(), nullptr);
    ASSERT_NE(panNode.getAutomationChain(), nullptr);
    // The test still holds the lane object, so its removal from the list, and not its destruction,
    // has to be what unhooks the chain. The pan lane then moves to the front of the list and keeps
    // playing.
    built.mProject.edit([&] { built.mTrack->removeFromAutomationLanes(onVolume.get(), 0, false); });
    EXPECT_EQ(volumeNode.getAutomationChain(), nullptr) << "removed";
    EXPECT_NE(panNode.getAutomationChain(), nullptr) << "the other lane plays on";
    built.mProject.edit([&] { built.mTrack->removeAllAutomationLanes(); });
    EXPECT_EQ(panNode.getAutomationChain(), nullptr) << "the list emptied";
    built.mProject.tick();
    built.documentBlock();   // nothing freed is read (ASan)
    // The lanes are in no list any more, so these are the last references the test holds. They go
    // inside an action, which gives the project the deletion to handle.
    built.mProject.action([&] {
        onVolume = nullptr;
        onPan = nullptr;
    });
}

// A track the front end deletes takes along the nodes of its owning lists (its lanes, its chain's devices) and
// theirs in turn: each is prepared as the track's record applies, so a lane elsewhere on an atom of one of its
// devices lets go of it, and a value node elsewhere that plays one of its lanes' chains drops it, before the
// document thread frees them.
TEST(TrackNodeTest, ATracksRecordPreparesTheLanesAndDevicesOfItsListsForDeletion)
{
    // The two tracks refer to each other crosswise: a lane of the fixture's track plays into a
    // device of the other track, and a lane of the other track plays into the fixture's volume.
    // Deleting the other track has to cut both links.
    TrackProject built;
    auto& group = dynamic_cast<core::TrackGroup&>(*built.mProject.document().getTrackGroup());
    SmartPtr<ModelObject> otherObject = built.mProject.make("track");
    auto& other = dynamic_cast<core::Track&>(*otherObject);
    SmartPtr<ModelObject> device;
    SmartPtr<ModelObject> strip = addChainStripDevice(built.mProject, other, device);
    // The device is already in the chain's list of devices and is added to the playback list too,
    // so the deletion meets the same node by two ways.
    dynamic_cast<core::DeviceChain&>(*other.getDeviceChain()).insertIntoPlaybackDevices(device.get(), 0);
    ModelObject* enabled = dynamic_cast<core::Device&>(*device).getEnabled();
    ModelObject* volume = dynamic_cast<core::MixerModuleBase&>(*built.mTrack->getMixer()).getVolume();
    SmartPtr<ModelObject> onDevice = built.mProject.make("permanent_automation_lane");
    SmartPtr<ModelObject> onVolume = built.mProject.make("permanent_automation_lane");
    built.mProject.edit([&] {
        group.insertIntoOwnedMainTracks(otherObject.get(), 1);
        dynamic_cast<core::PermanentAutomationLane&>(*onDevice).setValueAtom(enabled);
        built.mTrack->insertIntoAutomationLanes(onDevice.get(), 0);
        dynamic_cast<core::PermanentAutomationLane&>(*onVolume).setValueAtom(volume);
        other.insertIntoAutomationLanes(onVolume.get(), 0);
    });
    auto& lane = dynamic_cast<core::AutomationLaneNode&>(*core::EngineObject::nodeOf(onDevice.get()));
    ASSERT_NE(lane.getValueNode(), nullptr);
    ASSERT_EQ(lane.getValueNode(), core::EngineObject::nodeOf(enabled));
    ASSERT_NE(lane.getChain(), nullptr);
    auto& volumeNode = dynamic_cast<core::ValueAtomNode&>(*core::EngineObject::nodeOf(volume));
    ASSERT_NE(volumeNode.getAutomationChain(), nullptr);
    built.mProject.action([&] {
        group.removeFromOwnedMainTracks(otherObject.get(), 1, true);
        // All the test's references into the doomed track go in the same action, or the objects
        // would live on and the deletion would not reach their nodes. The lane on the device is
        // kept, since it belongs to the surviving track.
        otherObject = nullptr;
        device = nullptr;
        strip = nullptr;
        onVolume = nullptr;
    });
    built.mProject.chunk();
    EXPECT_EQ(lane.getValueNode(), nullptr) << "the device's atom goes with the track";
    EXPECT_EQ(lane.getChain(), nullptr);
    EXPECT_EQ(volumeNode.getAutomationChain(), nullptr) << "the lane that handed its chain over goes with the track";
    built.mProject.tick();
    built.documentBlock();   // nothing freed is read (ASan)
    EXPECT_EQ(lane.getValueNode(), nullptr);
}

// A track's lanes keep the clip they play (they read its node) until it stops. A clip of another track, which the
// front end may have moved there while it played, outlives the track: its lanes let go of it as the track's
// record applies, on the audio thread, not from the document thread after the release, where they would edit the
// clip's list of readers while the other track's lanes sign on or off it.
TEST(TrackNodeTest, ATracksLanesLetGoOfTheClipTheyPlayAsTheTracksRecordApplies)
{
    // The clip sits in a slot of the other track while the fixture's track plays it. It is
    // therefore the player that gets deleted and the clip that stays, with its list of readers.
    TrackProject built;
    auto& group = dynamic_cast<core::TrackGroup&>(*built.mProject.document().getTrackGroup());
    SmartPtr<ModelObject> otherObject = built.mProject.make("track");
    auto& other = dynamic_cast<core::Track&>(*otherObject);
    SmartPtr<ModelObject> clip = built.mProject.make("instrument_note_clip_event");
    SmartPtr<ModelObject> slot = built.mProject.make("matrix_slot");
    dynamic_cast<core::MatrixSlot&>(*slot).setClip(clip.get());
    dynamic_cast<core::MatrixTrackSlots&>(*other.getMatrixSlots()).insertIntoSlots(slot.get(), 0);
    built.mProject.edit([&] { group.insertIntoOwnedMainTracks(otherObject.get(), 1); });
    auto* clipNode = dynamic_cast<core::ClipEventNode*>(core::EngineObject::nodeOf(clip.get()));
    ASSERT_NE(clipNode, nullptr);

    // The launch as the track's clip sequencer writes it.
    core::TrackAutomationLanesProcessor& lanes = *built.mNode->getAutomationLanes();
    // The test supplies the launch through an outport of its own, so no sequencer has to run. It
    // is a local that lasts until the end of the test, by which time the lanes connected to it are
    // gone.
    engine::EventOutport launches{engine::createEventBuffer(22, 64)};
    engine::ClipEvent launch{};
    launch.kind = engine::ClipEvent::LAUNCH_CLIP;
    launch.target = clipNode;
    launch.auxiliary = engine::ClipEvent::getDefaultAuxiliary();
    launches.getEvents<engine::ClipEvent>()->add(launch);
    lanes.connectInport(core::TrackAutomationLanesProcessor::CLIP_INPORT, &launches);
    // Runs the lanes' processor directly with a copy of the plain context. One block is enough for
    // it to take up the clip named in the launch, which is the state the deletion has to undo.
    engine::Context context = built.mContext;
    lanes.processBlock(&context);
    ASSERT_EQ(lanes.getCurrentClip(), clipNode);

    // The pointer to the lanes stays usable after the chunk, because the node is freed no earlier
    // than the tick. The clip is checked in that gap, which shows that the record itself made the
    // lanes let go.
    built.mProject.action([&] { built.deleteTrack(); });
    built.mProject.chunk();
    EXPECT_EQ(lanes.getCurrentClip(), nullptr) << "the lanes still read the clip after the track's record applied";
    EXPECT_EQ(lanes.getCurrentContent(), nullptr);
    built.mProject.tick();
    // The clip goes after the track: it tells no freed reader (ASan).
    built.mProject.edit([&] {
        dynamic_cast<core::MatrixTrackSlots&>(*other.getMatrixSlots()).removeFromSlots(slot.get(), 0, true);
        slot = nullptr;
        clip = nullptr;
    });
    // Both the track and the clip have gone by now, and no node may be left waiting for deletion.
    EXPECT_EQ(built.mProject.manager().getPendingDeletionCount(), 0u);
}

// The records of the launch reports sent back are the block's only heap calls, and none falls due here.
TEST(TrackNodeTest, AMonitoredTracksBlockWithNotesCallsNoHeap)
{
    TrackProject built([](ProjectModel& project, core::Track& track) {
        selectOmniInput(project, track);
        storeAsRead<core::TrackClass::AutoMonitorAttributeDefinition>(track, false);
        storeAsRead<core::TrackClass::MonitorAttributeDefinition>(track, true);
        // A note output delay of 64 frames makes the block pass its notes through that delay line
        // too, so the line's work is part of what is measured.
        storeAsRead<core::TrackClass::NoteOutputCompensationDelayAttributeDefinition>(track, 64);
    });
    TrackNode& node = *built.mNode;
    auto& omni = dynamic_cast<core::OmniNoteSourceNode&>(*node.getInputSelectorNode()->getSelectedSource());
    // Made once, outside the loop, and emptied for each block, so that the test's own buffer is
    // not made anew while the blocks run.
    core::NoteEventBuffer notes(4);
    std::size_t allocations = 0;
    for (int block = 0; block < 6; ++block) {
        const engine::Context context = built.documentBlock();
        notes.clear();
        engine::NoteEvent event;
        // Even blocks start the note and odd ones end it, so six blocks hold three complete notes
        // and none is left sounding.
        event.eventType = block % 2 == 0 ? engine::NoteEvent::NOTE_ON : engine::NoteEvent::NOTE_OFF;
        event.key = 60;
        event.value = 0.8f;
        notes.add(event);
        const core::NoteEventBuffer* list[] = {&notes};
        omni.merge(list, 1);
        // The counter is created after the source has been filled and read right after the run, so
        // it covers the track's block and not the test's preparations. Each pass overwrites the
        // result, and the one checked at the end is that of the sixth block.
        const engine::tests::AllocationCounter counter;
        node.processf(&context);
        allocations = counter.getCount();
    }
    EXPECT_EQ(allocations, 0u);
    // Confirms that the chain was awake in the measured block, so that the count of 0 does not
    // merely come from a track with nothing to do.
    EXPECT_FALSE(node.getDeviceChainNode()->getProcessFunc().isNull());
}

} // namespace
} // namespace kst::process_test
