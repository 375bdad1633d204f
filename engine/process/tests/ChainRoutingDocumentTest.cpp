// Routing components of a device in a project document, built by the document node as a login builds them, over
// the real node manager and complete generated tracks: the device's audio sidechain selects another track's
// post-fader source and its MIDI-out component publishes the notes that reach the device, which a third track's
// input selects; every block, the chain plays that track's post-fader signal itself, and the third track hears
// the notes played into the second.
#include "engine/process/tests/ProjectModel.h"

#include "engine/process/KestrelEngine.h"

#include "engine/devices/DeviceChainNode.h"
#include "engine/devices/tests/HeardNotes.h"
#include "engine/track/Track.h"
#include "engine/track/TrackNode.h"

#include "engine/notes/NoteNodes.h"
#include "engine/notes/NoteToMidiConverter.h"
#include "engine/routing/AudioSourceNodes.h"
#include "engine/routing/SourceSelectorNode.h"

#include "engine/model/core/AudioDestinationBase.h"
#include "engine/model/core/AudioSource.h"
#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/MidiOutRoutingComponentBase.h"
#include "engine/model/core/SourceRoutingComponentBase.h"
#include "engine/model/core/Component.h"
#include "engine/model/core/ComponentSettings.h"
#include "engine/model/core/Device.h"
#include "engine/model/core/DeviceChainBase.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/InportConnection.h"
#include "engine/model/core/ProxyPortComponent.h"
#include "engine/model/core/SignalPort.h"
#include "engine/model/core/SourceSelector.h"
#include "engine/model/core/TrackGroup.h"

#include "engine/io_device/tests/ScriptedIoDevice.h"

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/NoteEvent.h"
#include "engine/graph/Outport.h"

#include "orrery/core/GeneratedAccessors.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace kst::process_test {
namespace {

using core::TrackNode;
using engine::NoteEvent;

constexpr std::uint32_t ROUTED_BLOCK = 256;

template <typename Definition, typename Value>
void storeRoutedAsRead(ModelObject& object, Value value)
{
    orrery::core::definitionIn<Definition>(object).setValueSilently(object, value);
}

/// A proxy port component of className holding a new port of portClass, stereo when it is an audio port.
SmartPtr<ModelObject> routedProxy(ProjectModel& project, const char* className, const char* portClass)
{
    SmartPtr<ModelObject> proxy = project.make(className);
    SmartPtr<ModelObject> port = project.make(portClass);
    if (auto* signal = dynamic_cast<core::SignalPortBase*>(port.get()); signal != nullptr) {
        core::SignalPortClass::ChannelCountAttributeDefinition::in(*port->getClassDefinition())
            .setValueFromClient(*port, &core::ChannelCount::STEREO);
    }
    orrery::core::replaceValue<core::ProxyPortComponentClass::PortRelationshipDefinition>(*proxy, port.get());
    return proxy;
}

/// Wires inport 0 of component to outport 0 of source.
void routedWire(ProjectModel& project, ModelObject& component, ModelObject& source)
{
    auto settings = project.make("component_settings");
    auto connection = project.make("inport_connection");
    auto& made = dynamic_cast<core::InportConnectionBase&>(*connection);
    made.setProcessableSourceComponent(&source);
    made.setHighQuality(false);
    dynamic_cast<core::ComponentSettingsBase&>(*settings).insertIntoInportConnections(connection.get(), 0);
    dynamic_cast<core::ComponentBase&>(component).setSettings(settings.get());
}

/// Three main tracks: "source" plays the document's stereo hardware input, monitored; "routed" hears the
/// document's omni notes, monitored, and plays one native device whose contents run, in this order, the audio and
/// note in-port proxies, a sidechain on the source track's post-fader source, a MIDI-out component on the note
/// proxy, and the audio out-port proxy on the sidechain; "listener" selects what the MIDI-out component publishes.
class RoutedTracks {
public:
    RoutedTracks()
    {
        mEngine.emplace(mDevice, nullptr);
        mEngine->init();
        core::NodeManager::setRunning(&mProject.manager());
        core::KestrelDocument& document = mProject.document();
        auto* group = dynamic_cast<core::TrackGroup*>(document.getTrackGroup());
        for (std::size_t index = 0; index < 3; ++index) {
            mTrackObjects[index] = mProject.make("track");
            mTracks[index] = dynamic_cast<core::Track*>(mTrackObjects[index].get());
            storeRoutedAsRead<core::TrackClass::AutoMonitorAttributeDefinition>(*mTracks[index], false);
            storeRoutedAsRead<core::TrackClass::MonitorAttributeDefinition>(*mTracks[index], true);
            dynamic_cast<core::AudioSourceBase&>(*mTracks[index]->getPostFaderSource())
                .setAudioBusType(&core::AudioBusType::STEREO);
            dynamic_cast<core::AudioDestinationBase&>(*mTracks[index]->getInputSummationPoint())
                .setAudioBusType(&core::AudioBusType::STEREO);
        }
        const SmartPtr<ModelObject> input = mProject.make("engine_hardware_audio_source");
        dynamic_cast<core::AudioSourceBase&>(*input).setAudioBusType(&core::AudioBusType::STEREO);
        document.insertIntoEngineHardwareAudioSources(input.get(), 0);
        select(*mTracks[SOURCE], input.get());
        select(*mTracks[ROUTED], document.getMIDIOMNISource());

        const SmartPtr<ModelObject> audioIn = routedProxy(mProject, "proxy_in_port_component", "audio_port");
        const SmartPtr<ModelObject> notesIn = routedProxy(mProject, "proxy_in_port_component", "note_port");
        const SmartPtr<ModelObject> audioOut = routedProxy(mProject, "proxy_out_port_component", "audio_port");
        const SmartPtr<ModelObject> sidechain = mProject.make("audio_sidechain_routing_component");
        const SmartPtr<ModelObject> midiOut = mProject.make("midi_out_routing_component");
        mSidechainSelector = dynamic_cast<core::SourceRoutingComponentBase&>(*sidechain).getSource();
        select(*mSidechainSelector, mTracks[SOURCE]->getPostFaderSource());
        routedWire(mProject, *sidechain, *audioIn);
        routedWire(mProject, *midiOut, *notesIn);
        routedWire(mProject, *audioOut, *sidechain);
        const SmartPtr<ModelObject> contentsObject = mProject.make("device_contents");
        auto& contents = dynamic_cast<core::DeviceContentsBase&>(*contentsObject);
        contents.insertIntoProxyInPorts(audioIn.get(), 0);
        contents.insertIntoProxyInPorts(notesIn.get(), 1);
        contents.insertIntoProxyOutPorts(audioOut.get(), 0);
        contents.insertIntoChildComponents(sidechain.get(), 0);
        contents.insertIntoChildComponents(midiOut.get(), 1);
        contents.setAudioProxyInPort(audioIn.get());
        contents.setNoteProxyInPort(notesIn.get());
        contents.setAudioProxyOutPort(audioOut.get());
        std::size_t place = 0;
        for (ModelObject* component : {audioIn.get(), notesIn.get(), sidechain.get(), midiOut.get(), audioOut.get()}) {
            contents.insertIntoComponentsToExecute(component, place++);
        }
        const SmartPtr<ModelObject> deviceObject = mProject.make("native_device");
        auto& device = dynamic_cast<core::DeviceBase&>(*deviceObject);
        storeRoutedAsRead<core::DeviceClass::IsEngineReadyAttributeDefinition>(device, true);
        storeRoutedAsRead<core::DeviceClass::EffectiveActiveAttributeDefinition>(device, true);
        storeRoutedAsRead<core::DeviceClass::HasAudioOutputAttributeDefinition>(device, true);
        storeRoutedAsRead<core::BooleanValueAtomClass::ValueAttributeDefinition>(*device.getEnabled(), true);
        device.setDeviceContents(contentsObject.get());
        auto& chain = dynamic_cast<core::DeviceChainBase&>(*mTracks[ROUTED]->getDeviceChain());
        chain.insertIntoDevices(deviceObject.get(), 0);
        chain.insertIntoPlaybackDevices(deviceObject.get(), 0);
        mPublished = dynamic_cast<core::MidiOutRoutingComponentBase&>(*midiOut).getSourceToPull();
        select(*mTracks[LISTENER], mPublished);

        // Each track waits for the one it hears, as the front end lists them.
        mTracks[ROUTED]->insertIntoPrerequisiteTracks(mTracks[SOURCE], 0);
        mTracks[LISTENER]->insertIntoPrerequisiteTracks(mTracks[ROUTED], 0);
        for (std::size_t index = 0; index < 3; ++index) {
            group->insertIntoOwnedMainTracks(mTrackObjects[index].get(), index);
        }
        mRoot = &mProject.build();
        mContext.sampleRate = ProjectModel::SAMPLE_RATE;
        mContext.inverseSampleRate = 1.0 / ProjectModel::SAMPLE_RATE;
        mContext.blockFrames = ROUTED_BLOCK;
    }

    static constexpr std::size_t SOURCE = 0;
    static constexpr std::size_t ROUTED = 1;
    static constexpr std::size_t LISTENER = 2;

    TrackNode& node(std::size_t index) const { return *dynamic_cast<TrackNode*>(mTracks[index]->getNode()); }
    core::KestrelDocumentNode& root() const { return *mRoot; }
    ModelObject* published() const { return mPublished; }
    ModelObject* postFader(std::size_t index) const { return mTracks[index]->getPostFaderSource(); }

    /// The front end's edit: the sidechain selects no source.
    void unselectSidechainSource()
    {
        mProject.edit([this] { select(*mSidechainSelector, nullptr); });
    }

    /// The document's block, then its context for the tracks' own runs.
    const engine::Context& documentBlock()
    {
        mRoot->processf(&mContext);
        return mRoot->getBlockContext();
    }

private:
    static void select(ModelObject& selector, ModelObject* source)
    {
        dynamic_cast<core::SourceSelector&>(selector).setEngineSource(source);
    }
    static void select(core::Track& track, ModelObject* source) { select(*track.getTrackSource(), source); }

    ProjectModel mProject;
    SmartPtr<engine::tests::ScriptedIoDevice> mDevice{
        new engine::tests::ScriptedIoDevice(false, ProjectModel::SAMPLE_RATE, ROUTED_BLOCK)};
    std::optional<core::KestrelEngine> mEngine;
    SmartPtr<ModelObject> mTrackObjects[3];
    core::Track* mTracks[3] = {};
    ModelObject* mPublished = nullptr;
    ModelObject* mSidechainSelector = nullptr;
    core::KestrelDocumentNode* mRoot = nullptr;
    engine::Context mContext;
};

TEST(ChainRoutingDocumentTest, ADevicesSidechainPlaysAnotherTracksPostFaderAndItsMidiOutFeedsAThirdTrackBlockForBlock)
{
    RoutedTracks tracks;
    TrackNode& source = tracks.node(RoutedTracks::SOURCE);
    TrackNode& routed = tracks.node(RoutedTracks::ROUTED);
    TrackNode& listener = tracks.node(RoutedTracks::LISTENER);
    auto* postFader = dynamic_cast<core::AudioSourceNode*>(core::EngineObject::nodeOf(tracks.postFader(RoutedTracks::SOURCE)));
    ASSERT_NE(postFader, nullptr);
    ASSERT_EQ(listener.getInputSelectorNode()->getSelectedSource(), core::EngineObject::nodeOf(tracks.published()));
    auto& input = dynamic_cast<core::AudioSourceNode&>(*source.getInputSelectorNode()->getSelectedSource());
    auto& omni = dynamic_cast<core::OmniNoteSourceNode&>(*routed.getInputSelectorNode()->getSelectedSource());

    for (std::int32_t block = 0; block < 4; ++block) {
        SCOPED_TRACE("block " + std::to_string(block));
        const engine::Context context = tracks.documentBlock();
        // A signal of its own in each block and each frame, on the source track's input.
        engine::AudioBuffer& played = *input.getAudioBuffer();
        played.setConstant(0.0f);
        played.setStride(2);
        for (std::uint32_t i = 0; i < 2 * ROUTED_BLOCK; ++i) {
            played.getSamples()[i] = static_cast<float>(block + 1) * 0.01f * static_cast<float>(i % 7) - 0.02f;
        }
        core::NoteEventBuffer notes(4);
        notes.add(NoteEvent((10 + block) << 8, NoteEvent::NOTE_ON, 0, 60 + block, 0.5f));
        if (block > 0) {
            notes.add(NoteEvent(20 << 8, NoteEvent::NOTE_OFF, 0, 60 + block - 1, 0.5f));
        }
        const core::NoteEventBuffer* list[] = {&notes};
        omni.merge(list, 1);
        // In the order of the tracks' prerequisites: the source, the routed track, the listener.
        source.processf(&context);
        routed.processf(&context);
        listener.processf(&context);

        // The chain plays the source track's post-fader signal itself, no copy made, at the source's values.
        const auto* postFaderAudio = static_cast<const engine::AudioBuffer*>(postFader->getAudioOutport()->findBuffer());
        core::DeviceChainNode& chain = *routed.getDeviceChainNode();
        EXPECT_EQ(chain.getOutport(core::DeviceChainNode::AUDIO_OUTPORT)->findBuffer(), postFaderAudio);
        ASSERT_FALSE(postFaderAudio->isConstant());
        EXPECT_FLOAT_EQ(postFaderAudio->getSamples()[5], played.getSamples()[5]);
        // The listener hears the notes played into the routed track, as they were played.
        devices_test::expectHeardAsPlayed(listener.getInputSelectorNode()->getNoteStream(), notes);
    }

    // The front end takes the sidechain's source away: it plays what is wired to it, the chain's own input as the
    // chain's input delay hands it to the devices.
    tracks.unselectSidechainSource();
    const engine::Context context = tracks.documentBlock();
    source.processf(&context);
    routed.processf(&context);
    core::DeviceChainNode& chain = *routed.getDeviceChainNode();
    const engine::Outport* chainInput = chain.getInputAudioDelay().getOutport(0);
    ASSERT_NE(chainInput, nullptr);
    EXPECT_NE(chainInput->findBuffer(), postFader->getAudioOutport()->findBuffer());
    EXPECT_EQ(chain.getOutport(core::DeviceChainNode::AUDIO_OUTPORT)->findBuffer(), chainInput->findBuffer());
}

} // namespace
} // namespace kst::process_test
