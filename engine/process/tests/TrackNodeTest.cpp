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
#include "engine/devices/DeviceChainNode.h"
#include "engine/mixer/TrackMixerModuleNode.h"
#include "engine/notes/NoteNodes.h"
#include "engine/notes/NoteToMidiConverter.h"
#include "engine/recording/TrackRecorderNode.h"
#include "engine/routing/AudioDestinationNode.h"
#include "engine/routing/AudioSourceNodes.h"
#include "engine/routing/RoutingNodes.h"
#include "engine/routing/SourceSelectorNode.h"
#include "engine/sequencer/AutomationLanesProcessor.h"
#include "engine/sequencer/ClipEventNodes.h"
#include "engine/sequencer/LauncherNodes.h"
#include "engine/sequencer/NoteLaneSequencerChain.h"
#include "engine/sequencer/TrackSequencerProcessor.h"

#include "engine/model/core/AudioSource.h"
#include "engine/model/core/KestrelDocument.h"
#include "engine/model/core/SourceSelector.h"
#include "engine/model/core/TrackGroup.h"

#include "engine/io_device/tests/ScriptedIoDevice.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/dsp/processors/ArithmeticProcessors.h"
#include "engine/dsp/processors/AudioSwitcherProcessor.h"
#include "engine/dsp/processors/NoteMergeProcessor.h"
#include "engine/dsp/processors/NoteProcessors.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/Outport.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace kst::process_test {
namespace {

using core::TrackNode;
using engine::tests::ScriptedIoDevice;

constexpr std::uint32_t BLOCK = 256;

template <typename Definition, typename Value>
void storeAsRead(ModelObject& object, Value value)
{
    orrery::core::definitionIn<Definition>(object).setValueSilently(object, value);
}

/// The notes a processor's outport carries this block.
std::uint32_t noteCount(engine::Outport* outport)
{
    const auto* events = outport != nullptr ? static_cast<const engine::EventBufferBase*>(outport->findBuffer()) : nullptr;
    return events != nullptr ? events->getCount() : 0;
}

float firstSample(engine::Outport* outport)
{
    const auto* buffer = outport != nullptr ? static_cast<const engine::AudioBuffer*>(outport->findBuffer()) : nullptr;
    return buffer != nullptr ? buffer->getSamples()[0] : -1.0f;
}

/// A project with one main track, whose objects a preparation sets as the front end sends them, built under a
/// project engine on a scripted device.
class TrackProject {
public:
    using Preparation = std::function<void(ProjectModel&, core::Track&)>;

    explicit TrackProject(const Preparation& prepare = nullptr)
    {
        mEngine.emplace(mDevice, nullptr);
        mEngine->init();
        core::NodeManager::setRunning(&mProject.manager());
        auto* group = dynamic_cast<core::TrackGroup*>(mProject.document().getTrackGroup());
        mTrackObject = mProject.make("track");
        mTrack = dynamic_cast<core::Track*>(mTrackObject.get());
        if (prepare) {
            prepare(mProject, *mTrack);
        }
        group->insertIntoOwnedMainTracks(mTrackObject.get(), 0);
        mRoot = &mProject.build();
        mNode = dynamic_cast<TrackNode*>(mTrack->getNode());
        mContext.sampleRate = ProjectModel::SAMPLE_RATE;
        mContext.inverseSampleRate = 1.0 / ProjectModel::SAMPLE_RATE;
        mContext.blockFrames = BLOCK;
    }

    /// The document's block, then its context for the track's own runs.
    const engine::Context& documentBlock()
    {
        mRoot->processf(&mContext);
        return mRoot->getBlockContext();
    }
    /// A message to the track's node through the node manager, applied before the next chunk.
    void send(std::uint32_t messageId, engine::Arguments* arguments = nullptr)
    {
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
        send(messageId, mNode->makeDelayMessage(messageId, first, second).release());
    }
    core::TrackGroupNode& rootGroup() const { return *mRoot->getRootTrackGroup(); }
    core::TrackSequencerProcessor& launcher() const { return *mNode->getLauncherSequencer(); }

    ProjectModel mProject;
    SmartPtr<ScriptedIoDevice> mDevice{new ScriptedIoDevice(false, ProjectModel::SAMPLE_RATE, BLOCK)};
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

TEST(TrackNodeTest, TheBuildWiresDelaysMonitoringAndTheInputsFromTheModel)
{
    using Track = core::TrackClass;
    struct Case {
        const char* name;
        TrackProject::Preparation prepare;
        std::function<void(TrackProject&)> check;
    };
    track_test::MonitorChanges changes;
    const Case cases[] = {
        {"an input delay below the sequencer delay gives the clip audio no delay",
         [](ProjectModel&, core::Track& track) {
             storeAsRead<Track::DelayAtInputRelativeToSequencerAttributeDefinition>(track, 100);
             storeAsRead<Track::TrackSequencerDelayAttributeDefinition>(track, 300);
         },
         [](TrackProject& built) {
             EXPECT_EQ(built.mNode->getClipAudioDelay().getDelay(), 0);
             EXPECT_EQ(built.mNode->getSequencedNoteDelay().getDelay(), 100);
             EXPECT_EQ(built.mNode->getClipStateDelay().getDelay(), 100);
             EXPECT_EQ(built.mNode->getClipPlayer()->getLane(0, 0).getDelay(), 300);
             EXPECT_EQ(built.mNode->getMidiParameterContainerNode()->getDelay(), 100);
         }},
        {"an input delay above the sequencer delay delays the clip audio by the difference",
         [](ProjectModel&, core::Track& track) {
             storeAsRead<Track::DelayAtInputRelativeToSequencerAttributeDefinition>(track, 300);
             storeAsRead<Track::TrackSequencerDelayAttributeDefinition>(track, 100);
         },
         [](TrackProject& built) { EXPECT_EQ(built.mNode->getClipAudioDelay().getDelay(), 200); }},
        {"automatic monitoring at build sets monitor to arm and tells the front end",
         [&changes](ProjectModel&, core::Track& track) {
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
             EXPECT_FALSE(const_cast<engine::NoteMuteProcessor*>(node.getLiveInputMute())->getInport(0)->isConnected());
             ASSERT_NE(node.getSourceMeterNode(), nullptr);
             EXPECT_EQ(node.getSourceMeterNode()->getInput(), nullptr);
             EXPECT_TRUE(node.getSourceMeterNode()->getProcessFunc().isNull());
             auto* adder = const_cast<engine::AdditionProcessor22*>(node.getInputAdder());
             EXPECT_EQ(adder->getInport(0)->getOutport(),
                       const_cast<engine::FixedDelayProcessor&>(node.getClipAudioDelay()).getOutport(0));
             EXPECT_EQ(adder->getInport(1)->getOutport(), &node.getInputSummationNode()->getOutput());
         }},
        {"a live hardware input feeds the switch, the meter and the recorder",
         selectHardwareInput,
         [](TrackProject& built) {
             TrackNode& node = *built.mNode;
             EXPECT_TRUE(node.hasAudioInput());
             EXPECT_FALSE(node.hasNoteInput());
             const engine::Outport* live = node.getInputSelectorNode()->getSelectedAudioSource()->getAudioOutport();
             EXPECT_EQ(node.getSourceMeterNode()->getInput(), live);
             auto* adder = const_cast<engine::AdditionProcessor22*>(node.getInputAdder());
             EXPECT_EQ(adder->getInport(0)->getOutport(),
                       const_cast<engine::AudioSwitcherProcessor*>(node.getInputSwitch())->getOutport(0));
             EXPECT_EQ(node.getRecorderNode()->getInputSelector(), node.getInputSelectorNode());
             EXPECT_EQ(node.getInputSourceNode(), node.getInputSelectorNode()->getSelectedSource());
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        TrackProject built(test.prepare);
        ASSERT_NE(built.mNode, nullptr);
        ASSERT_NE(built.mNode->getLauncherSequencer(), nullptr);
        test.check(built);
    }
}

TEST(TrackNodeTest, EachLauncherMessageSetsOrClearsThePendingAction)
{
    TrackProject built;
    const SmartPtr<ModelObject> clip = built.mProject.make("instrument_note_clip_event");
    auto* clipNode = dynamic_cast<core::ClipEventNode*>(core::EngineObject::nodeOf(clip.get()));
    const SmartPtr<ModelObject> slot = built.mProject.make("matrix_slot");
    auto* slotNode = dynamic_cast<core::MatrixSlotNode*>(core::EngineObject::nodeOf(slot.get()));
    ASSERT_NE(clipNode, nullptr);
    ASSERT_NE(slotNode, nullptr);
    using Sequencer = core::TrackSequencerProcessor;
    const auto pending = [&] { return built.launcher().getPendingAction(); };

    built.sendNode(TrackNode::LAUNCH_CLIP_MESSAGE, clipNode);
    ASSERT_NE(dynamic_cast<const Sequencer::LaunchClipAction*>(pending()), nullptr) << "0";
    EXPECT_EQ(pending()->getClip(), clipNode);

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

TEST(TrackNodeTest, NoteInputSettingsReconnectTheInputsAndChannelsOutsideMidiCountAsAll)
{
    TrackProject built([](ProjectModel& project, core::Track& track) { selectHardwareInput(project, track); });
    TrackNode& node = *built.mNode;
    core::SourceSelectorNode& selector = *node.getInputSelectorNode();
    core::SourceIoBusNode* hardware = selector.getSelectedSource();
    ASSERT_TRUE(node.hasAudioInput());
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
        const bool before = node.hasAudioInput();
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

TEST(TrackNodeTest, ActivityDelaysReadinessAndTheArmAndMonitorSwitchesReachTheirParts)
{
    TrackProject built;
    TrackNode& node = *built.mNode;

    SCOPED_TRACE("18 unchanged");
    const engine::ProcessableAndProcessFunc running = node.getProcessFunc();
    ASSERT_FALSE(running.isNull());
    built.sendBool(TrackNode::ACTIVE_MESSAGE, true);
    EXPECT_EQ(node.getProcessFunc(), running);
    built.sendBool(TrackNode::ACTIVE_MESSAGE, false);
    EXPECT_TRUE(node.getProcessFunc().isNull()) << "18 changed";
    built.sendBool(TrackNode::ACTIVE_MESSAGE, true);
    EXPECT_FALSE(node.getProcessFunc().isNull());

    built.sendDelay(TrackNode::COMPENSATION_LATENCY_MESSAGE, 64);
    EXPECT_EQ(node.getDeviceChainNode()->getInputAudioDelay().getDelay(), 64) << "19";
    EXPECT_EQ(node.getDeviceChainNode()->getInputNoteDelay().getDelay(), 64) << "19";
    built.sendInt(TrackNode::COMPENSATION_LATENCY_MESSAGE, 32);
    EXPECT_EQ(node.getDeviceChainNode()->getInputAudioDelay().getDelay(), 64) << "a bare value brings no line";
    EXPECT_EQ(node.getRefusedDelayMessageCount(), 1u);

    built.sendDelay(TrackNode::INPUT_DELAYS_MESSAGE, 50, 80);
    EXPECT_EQ(node.getClipAudioDelay().getDelay(), 0) << "20, input below sequencer";
    EXPECT_EQ(node.getSequencedNoteDelay().getDelay(), 50);
    EXPECT_EQ(node.getClipStateDelay().getDelay(), 50) << "the clip state follows the input's delay";
    EXPECT_EQ(node.getMidiParameterContainerNode()->getDelay(), 50);
    for (std::uint32_t lane = 0; lane < core::NoteLaneSequencerChain::LANES; ++lane) {
        EXPECT_EQ(node.getClipPlayer()->getLane(lane / 2, lane % 2).getDelay(), 80) << lane;
    }
    built.sendDelay(TrackNode::INPUT_DELAYS_MESSAGE, 120, 80);
    EXPECT_EQ(node.getClipAudioDelay().getDelay(), 40);
    EXPECT_EQ(node.getClipStateDelay().getDelay(), 120);

    built.sendDelay(TrackNode::NOTE_OUTPUT_DELAY_MESSAGE, 33);
    EXPECT_EQ(node.getNoteOutputDelay().getDelay(), 33) << "21";

    EXPECT_FALSE(node.getClipPlayer()->getLane(1, 1).isReady());
    built.send(TrackNode::LANES_READY_MESSAGE);
    for (std::uint32_t lane = 0; lane < core::NoteLaneSequencerChain::LANES; ++lane) {
        EXPECT_TRUE(node.getClipPlayer()->getLane(lane / 2, lane % 2).isReady()) << "26, lane " << lane;
    }

    // Automatic monitoring hears an armed track's input; the document's monitor rules without it.
    built.sendBool(TrackNode::ARM_MESSAGE, true);
    EXPECT_TRUE(built.launcher().isArmed());
    constexpr auto PENDING_ARM = core::TrackRecorderNode::PENDING_ARMED | core::TrackRecorderNode::ARM_CHANGE_PENDING;
    EXPECT_EQ(node.getRecorderNode()->getState() & PENDING_ARM, PENDING_ARM);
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
    for (const bool audio : {true, false}) {
        SCOPED_TRACE(audio ? "audio" : "notes");
        TrackProject built([audio](ProjectModel& project, core::Track& track) {
            audio ? selectHardwareInput(project, track) : selectOmniInput(project, track);
            storeAsRead<core::TrackClass::AutoMonitorAttributeDefinition>(track, false);
        });
        TrackNode& node = *built.mNode;
        ASSERT_EQ(node.hasAudioInput(), audio);
        ASSERT_EQ(node.hasNoteInput(), !audio);
        for (const bool monitor : {false, true, false}) {
            SCOPED_TRACE(monitor);
            built.sendBool(TrackNode::MONITOR_MESSAGE, monitor);
            const engine::Context context = built.documentBlock();
            core::EngineObjectNode* source = node.getInputSelectorNode()->getSelectedSource();
            core::NoteEventBuffer notes(4);
            if (audio) {
                dynamic_cast<core::AudioSourceNode&>(*source).getAudioBuffer()->setConstant(0.25f);
            } else {
                engine::NoteEvent on;
                on.eventType = engine::NoteEvent::NOTE_ON;
                on.key = 60;
                on.value = 0.8f;
                notes.add(on);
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

} // namespace
} // namespace kst::process_test
