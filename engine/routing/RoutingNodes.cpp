/*
 * Builds the routing objects' nodes from their stored members and implements the hardware input,
 * the monitoring router and the base of the port observers. The factories at the end are
 * registered by class name; those of the router and the routing components first get the nodes
 * they depend on and pass them to the constructor, which holds them until the destructor. After
 * that, refresh copies channel routings out of the document objects, messages switch single flags,
 * and the block functions fill stereo outports that other nodes read.
 */
#include "engine/routing/RoutingNodes.h"

#include "engine/routing/RoutingComponentNodes.h"
#include "engine/routing/SourceSelectorNode.h"

#include "engine/io_device/IoDevice.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/model/core/AudioDestination.h"
#include "engine/model/core/ChannelAudioDestination.h"
#include "engine/model/core/DestinationRoutingComponent.h"
#include "engine/model/core/EngineHardwareAudioDestination.h"
#include "engine/model/core/EngineHardwareAudioSource.h"
#include "engine/model/core/MonitoringAudioDestination.h"
#include "engine/model/core/MonitoringRouter.h"
#include "engine/model/core/MonitoringRouterAudioDestination.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/NodeMessage.h"
#include "engine/model/core/SelectableAudioSource.h"
#include "engine/model/core/SendAudioSource.h"
#include "engine/model/core/SourceRoutingComponent.h"
#include "engine/model/core/SourceSelector.h"
#include "engine/model/core/TrackAudioDestination.h"
#include "engine/node/DocumentSettings.h"
#include "engine/node/EngineObjectInterface.h"
#include "engine/node/NodeMessageArguments.h"

#include "base/core/Assert.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace kst::core {

namespace {

// Width of the outports made here, whatever the channel count of the bus, and the size of a
// channel pair.
constexpr std::uint32_t STEREO = 2;

// A count of 0, which processf passes when there is no device, rejects every channel.
bool isBelow(std::int32_t channel, std::int32_t count) noexcept
{
    return channel >= 0 && channel < count;
}

} // namespace

// A refused routing leaves the earlier one in force, since nothing is written before the check.
// After a shorter routing the entries past mCount still hold old values, so readers must test the
// count before they index.
bool ChannelRouting::assign(const std::uint8_t* bytes, std::size_t count)
{
    if (count > MAX_CHANNELS) {
        const std::string text = "A channel routing of " + std::to_string(count) + " channels is refused: a bus has at most " +
                                 std::to_string(MAX_CHANNELS);
        base::core::System::getErrorStream()->println(base::core::String(text.c_str()));
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Each byte widens to a channel index from 0 to 255. Whether the device has such a channel
        // is checked only when the routing is used.
        mChannels[i] = bytes[i];
    }
    mCount = static_cast<std::uint32_t>(count);
    return true;
}

namespace {

// Called while the base class is being initialised, so the report is made as the node is built.
// The count is passed on unchanged: 1 and 2 give no report, any other count does.
std::uint32_t playedSourceChannels(std::uint32_t channelCount, EngineObjectInterface* object)
{
    if (channelCount != 1 && channelCount != STEREO) {
        reportBusTypeNotPlayed(PlayedBusKind::HARDWARE_SOURCE, object);
    }
    return channelCount;
}

} // namespace

// The outport is stereo for a mono bus too; chooseChannels then names the same input for both
// sides.
EngineHardwareAudioSourceNode::EngineHardwareAudioSourceNode(EngineObjectInterface* object,
                                                             std::uint32_t channelCount)
    : AudioSourceNode(object, playedSourceChannels(channelCount, object)), mOutport(CAPACITY_FRAMES, STEREO)
{
}

// The meter is given this node's outport, the one processf fills before it runs the meter. Without
// a document object the routing and the meter stay as they were.
void EngineHardwareAudioSourceNode::refresh()
{
    AudioSourceNode::refresh();
    auto* source = getObject() != nullptr
                       ? dynamic_cast<EngineHardwareAudioSource*>(&getObject()->getModelObject())
                       : nullptr;
    if (source == nullptr) {
        return;
    }
    const std::vector<std::uint8_t>& routing = source->getChannelRouting();
    mRouting.assign(routing.data(), routing.size());
    refreshMeter(source->getVuMeter(), &mOutport);
}

engine::Outport* EngineHardwareAudioSourceNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutport : AudioSourceNode::getOutport(index);
}

// Fills both sides whenever at least one mapped channel exists. For a stereo bus routed to 2 and
// 3, a device with 4 inputs gives 2, 3 and one with 3 inputs gives 2, 2; routed to 9 and 1 on 2
// inputs it gives 1, 1. On false the pair is not written, so a caller must not read it.
bool EngineHardwareAudioSourceNode::chooseChannels(std::int32_t inputs, std::int32_t* pair) const noexcept
{
    const std::int32_t* map = mRouting.getChannels();
    const bool first = mRouting.getCount() >= 1 && isBelow(map[0], inputs);
    // A mono bus ignores a second routing entry, so its one channel goes to both sides.
    const bool second = getChannelCount() == STEREO && mRouting.getCount() >= 2 && isBelow(map[1], inputs);
    if (!first && !second) {
        return false;
    }
    pair[0] = first ? map[0] : map[1];
    pair[1] = second ? map[1] : map[0];
    return true;
}

// The delay for recorded audio, taken from the latency of the first chosen input alone. It falls
// back to defaultDelay when compensation is off, when there is no device, when the bus is not
// played or when no routed channel exists.
std::uint32_t EngineHardwareAudioSourceNode::getRecordingDelay(std::uint32_t defaultDelay,
                                                               std::uint32_t baseDelay) const
{
    std::int32_t pair[STEREO];
    // The order matters: the device is tested for null before its channel count is asked, and
    // chooseChannels comes last, so past this test the pair is filled.
    if (!gCompensateLatencyForAudioRecording.load(std::memory_order_relaxed) || mDevice == nullptr ||
        getChannelCount() == 0 || !chooseChannels(mDevice->getInputChannelCount(), pair)) {
        return defaultDelay;
    }
    // Summed in 64 bits so that the additions cannot wrap before the clamp. With a latency of 100
    // and a baseDelay of 20 the result is 120; if the buffer size counts too, with a defaultDelay
    // of 64 and a buffer of 256, it is 440.
    std::int64_t delay = std::int64_t{mDevice->getInputChannelLatency(pair[0])} + baseDelay;
    if (mDevice->isBufferSizeAddedToInputLatency(pair[0])) {
        delay += std::int64_t{defaultDelay} + mDevice->getBufferSize();
    }
    // A negative sum becomes 0, and the upper limit keeps the result within a signed 32-bit
    // integer.
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(delay, 0, std::numeric_limits<std::int32_t>::max()));
}

void EngineHardwareAudioSourceNode::processf(const engine::Context* context)
{
    engine::AudioBuffer& out = *mOutport.getBuffer();
    if (getChannelCount() == 0) {
        // Not played: the constant zero it was made with.
        return;
    }
    const std::int32_t inputs = mDevice != nullptr ? mDevice->getInputChannelCount() : 0;
    std::int32_t pair[STEREO];
    // Without a device the input count is 0 and chooseChannels returns false, so the device is
    // dereferenced only when there is one. Silence is written explicitly, as the buffer may still
    // hold the last block's input.
    if (!chooseChannels(inputs, pair) || mDevice->hasAudioThreadDied()) {
        out.setConstant(0.0f);
    } else {
        // Set again on each block that reads, because an earlier block may have left the buffer a
        // constant.
        out.setStride(STEREO);
        // The frame count is capped at the outport's capacity, so a longer block cannot write past
        // the buffer.
        mDevice->readInputs(out, pair, STEREO, std::min(context->blockFrames, CAPACITY_FRAMES),
                            context->blockOffset);
    }
    // Runs for silent blocks as well, so the meter follows the input down when the device goes
    // away.
    runMeter(context);
}

void EngineHardwareAudioDestinationNode::refresh()
{
    AudioDestinationNode::refresh();
    if (auto* destination = getObject() != nullptr
                                ? dynamic_cast<EngineHardwareAudioDestination*>(&getObject()->getModelObject())
                                : nullptr) {
        const std::vector<std::uint8_t>& routing = destination->getChannelRouting();
        // Copies the routing into the node; when assign refuses it, the previous one remains.
        mRouting.assign(routing.data(), routing.size());
    }
}

void EngineHardwareAudioDestinationNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != CUE_AND_PREVIEW_MESSAGE) {
        AudioDestinationNode::handleMessage(messageId, arguments);
    } else if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        // Updates the flag the factory first set from the stored object; a message that fails the
        // check leaves it alone.
        mUsedForCueAndPreview = arguments->getBool(0);
    }
}

// The cue send is pointed at this node's own outport, so it plays what processBlock writes there
// and must not read it once the router is gone.
MonitoringRouterNode::MonitoringRouterNode(EngineObjectInterface* object, AudioDestinationNode* destination,
                                           SendAudioSourceNode* cueSend, bool monoPreview, bool soloAsCue)
    : ComponentNode(object),
      mDestination(destination),
      mCueSend(cueSend),
      mOutport(AudioDestinationNode::CAPACITY_FRAMES, STEREO),
      mMonoPreview(monoPreview),
      mSoloAsCue(soloAsCue)
{
    if (mCueSend != nullptr) {
        mCueSend->setAudioOutport(&mOutport);
        mCueSend->setOwner(this);
    }
    holdNode(mCueSend);
    holdNode(mDestination);
}

MonitoringRouterNode::~MonitoringRouterNode()
{
    // The destructor's body runs before the members are destroyed, so mOutport still exists while
    // the cue send that points to it is let go.
    deleteHeldNode(mCueSend);
    deleteHeldNode(mDestination);
}

engine::Outport* MonitoringRouterNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutport : ComponentNode::getOutport(index);
}

// Both messages carry one bool and share the argument check; the id only picks which flag is
// written.
void MonitoringRouterNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != MONO_PREVIEW_MESSAGE && messageId != SOLO_AS_CUE_MESSAGE) {
        ComponentNode::handleMessage(messageId, arguments);
    } else if (hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        (messageId == MONO_PREVIEW_MESSAGE ? mMonoPreview : mSoloAsCue) = arguments->getBool(0);
    }
}

// Pulls the destination itself, so its output buffer belongs to this block when it is copied. The
// result is adapted to the stereo outport, which the cue send reads as well.
void MonitoringRouterNode::processBlock(const engine::Context* context)
{
    engine::AudioBuffer& out = *mOutport.getBuffer();
    if (mDestination == nullptr) {
        out.setConstant(0.0f);
        return;
    }
    mDestination->processf(context);
    const std::uint32_t frames = std::min(context->blockFrames, AudioDestinationNode::CAPACITY_FRAMES);
    adaptChannels(out, *mDestination->getOutputBuffer(), frames);
    // Folding comes after the copy and works on the router's outport, so the destination's own
    // buffer keeps its stereo image.
    if (mMonoPreview) {
        foldStereoToMono(out, frames);
    }
}

// The observed node is stored only if it has the outport, so a non-null mObservedNode implies a
// valid mPortIndex. Only the helper's node is held; the observed node is not. The helper is cast
// to a slot holder once here, which spares getSlotAddress the cast.
PortObserverNode::PortObserverNode(EngineObjectInterface* object, EngineObjectNode* observedNode,
                                   std::int32_t portIndex, EngineObjectNode* helperNode) noexcept
    : ComponentNode(object), mObservedNode(hasOutport(observedNode, portIndex) ? observedNode : nullptr),
      mPortIndex(portIndex), mHelperNode(helperNode),
      mSlotHolder(dynamic_cast<const SharedMemorySlotHolder*>(helperNode))
{
    hold(mHelperNode);
}

void PortObserverNode::observe(const engine::Context*) {}

// Null when there is no helper node or when it is not a slot holder, so callers must check the
// result.
void* PortObserverNode::getSlotAddress() const noexcept
{
    return mSlotHolder != nullptr ? mSlotHolder->getSlotAddress() : nullptr;
}

// Follows the chain of proxies to the outport that owns the buffer. A proxy aimed at the silent
// outport resolves to the silent one. The result is null if nothing is observed, if the chain ends
// without a buffer, or if an outport with its own buffer still forwards to another.
const engine::Outport* PortObserverNode::findObservedHolder() const noexcept
{
    if (mObservedNode == nullptr) {
        return nullptr;
    }
    // The cast cannot turn a negative index into a large one: the constructor keeps a node only
    // with an index of 0 or more.
    const engine::Outport* outport = mObservedNode->getOutport(static_cast<std::uint32_t>(mPortIndex));
    for (; outport != nullptr; outport = outport->getNext()) {
        if (outport->getOwnBuffer() != nullptr) {
            return outport->getNext() == nullptr ? outport : nullptr;
        }
    }
    return nullptr;
}

PortObserverNode::~PortObserverNode()
{
    deleteHeldNode(mHelperNode);
}

// Only component nodes count as having outports. With two outports the indices 0 and 1 pass, while
// 2 and −1 fail. The constructor relies on this test, as does the code that looks up an observer's
// node.
bool PortObserverNode::hasOutport(EngineObjectNode* node, std::int32_t index) noexcept
{
    const ComponentNode* component = node != nullptr ? node->asComponentNode() : nullptr;
    return component != nullptr && index >= 0 && static_cast<std::uint32_t>(index) < component->getNumOutports();
}

void PortObserverNode::printTree(int level) const
{
    EngineObjectNode::printTree(level);
    if (mHelperNode != nullptr) {
        mHelperNode->printTree(level + 1);
    }
}

namespace {

// Turns a stored bus type into the channel count the node constructors take.
std::uint32_t channelCountOf(const orrery::core::EnumValue* busType)
{
    return AudioSourceNode::channelCountOfBusType(integerOf(busType));
}

/// A bus type the engine does not play is reported as its node is made (reportBusTypeNotPlayed).
template <typename Node, typename Object>
EngineObjectNode* audioDestinationNode(EngineObject& object)
{
    return new Node(&object, channelCountOf(static_cast<Object&>(object).getAudioBusType()));
}

EngineObjectNode* hardwareDestinationNode(EngineObject& object)
{
    auto& destination = static_cast<EngineHardwareAudioDestination&>(object);
    return new EngineHardwareAudioDestinationNode(&destination, channelCountOf(destination.getAudioBusType()),
                                                  destination.getShouldBeUsedForCueAndPreview());
}

EngineObjectNode* hardwareSourceNode(EngineObject& object)
{
    return new EngineHardwareAudioSourceNode(
        &object, channelCountOf(static_cast<EngineHardwareAudioSource&>(object).getAudioBusType()));
}

EngineObjectNode* selectableSourceNode(EngineObject& object)
{
    auto& source = static_cast<SelectableAudioSource&>(object);
    return new SelectableAudioSourceNode(&source, channelCountOf(source.getAudioBusType()),
                                         source.getAbsoluteDelayForRecordingCompensation());
}

EngineObjectNode* sendSourceNode(EngineObject& object)
{
    auto& source = static_cast<SendAudioSource&>(object);
    auto* node = new SendAudioSourceNode(&source, channelCountOf(source.getAudioBusType()));
    // Each listed mixer is handed over as its node, in stored order, before the send node is
    // returned to the caller.
    for (std::size_t i = 0; i < source.getTrackMixersToMuteFromCount(); ++i) {
        node->appendMixer(EngineObject::nodeOf(source.getTrackMixersToMuteFromItem(i)));
    }
    return node;
}

/// A project stored with mono preview on plays its preview folded from the first block, not from the next edit.
EngineObjectNode* monitoringRouterNode(EngineObject& object)
{
    auto& router = static_cast<MonitoringRouter&>(object);
    // Both nodes are fetched before the router's own is made. The constructor would accept null,
    // but here a missing node or one of another type fails the assertion.
    auto* destination = dynamic_cast<AudioDestinationNode*>(EngineObject::nodeOf(router.getDestination()));
    BASE_ASSERT(destination != nullptr, "node != nullptr");
    auto* send = dynamic_cast<SendAudioSourceNode*>(EngineObject::nodeOf(router.getSourceToPull()));
    BASE_ASSERT(send != nullptr, "node != nullptr");
    return new MonitoringRouterNode(&router, destination, send, router.getMonoPreview(), router.getSoloAsCue());
}

/// The selector's delays as stored, and the source's node when it has one: a selector never makes it.
EngineObjectNode* sourceSelectorNode(EngineObject& object)
{
    auto& selector = static_cast<SourceSelector&>(object);
    auto* node = new SourceSelectorNode(&selector, selector.getCompensationDelay(), selector.getShouldCompensateDelay());
    node->setSelectedSource(dynamic_cast<SourceIoBusNode*>(SourceSelector::existingNodeOf(selector.getEngineSource())),
                            false);
    return node;
}

// Gets the selector's node first, since the new node takes hold of it in its constructor. Node is
// the concrete component to make; the steps are the same for audio input, audio sidechain and note
// sidechain.
template <typename Node>
EngineObjectNode* sourceRoutingNode(EngineObject& object)
{
    auto& component = static_cast<SourceRoutingComponent&>(object);
    auto* selector = dynamic_cast<SourceSelectorNode*>(EngineObject::nodeOf(component.getSource()));
    BASE_ASSERT(selector != nullptr, "node != nullptr");
    return new Node(&component, selector, component.getHasSource());
}

// Pulled has to be the source type that Node's constructor takes, because the node keeps a typed
// pointer to it for connecting its inports. A source node of another type fails the assertion.
template <typename Node, typename Pulled>
EngineObjectNode* destinationRoutingNode(EngineObject& object)
{
    auto& component = static_cast<DestinationRoutingComponent&>(object);
    auto* pulled = dynamic_cast<Pulled*>(EngineObject::nodeOf(component.getSourceToPull()));
    BASE_ASSERT(pulled != nullptr, "node != nullptr");
    return new Node(&component, pulled);
}

} // namespace

// The class name is the only link between an object and its factory. Several factories cast the
// object with static_cast, which is not checked at run time, so an entry that pairs a name with
// another class's factory would compile and then read the wrong members.
void installRoutingNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.engine_hardware_audio_source", hardwareSourceNode},
        {"kestrel_core.engine_hardware_audio_destination", hardwareDestinationNode},
        {"kestrel_core.monitoring_router", monitoringRouterNode},
        {"kestrel_core.audio_destination", audioDestinationNode<AudioDestinationNode, AudioDestination>},
        {"kestrel_core.channel_audio_destination",
         audioDestinationNode<ChannelAudioDestinationNode, ChannelAudioDestination>},
        {"kestrel_core.track_audio_destination", audioDestinationNode<TrackAudioDestinationNode, TrackAudioDestination>},
        {"kestrel_core.monitoring_audio_destination",
         audioDestinationNode<MonitoringAudioDestinationNode, MonitoringAudioDestination>},
        {"kestrel_core.monitoring_router_audio_destination",
         audioDestinationNode<MonitoringRouterAudioDestinationNode, MonitoringRouterAudioDestination>},
        {"kestrel_core.destination_selector", newNodeOf<DestinationSelectorNode>},
        {"kestrel_core.selectable_audio_source", selectableSourceNode},
        {"kestrel_core.send_audio_source", sendSourceNode},
        {"kestrel_core.source_selector", sourceSelectorNode},
        {"kestrel_core.audio_in_routing_component", sourceRoutingNode<AudioInputSourceRoutingComponentNode>},
        {"kestrel_core.audio_sidechain_routing_component", sourceRoutingNode<SidechainAudioSourceRoutingComponentNode>},
        {"kestrel_core.note_sidechain_routing_component", sourceRoutingNode<NoteSourceRoutingComponentNode>},
        {"kestrel_core.audio_out_routing_component",
         destinationRoutingNode<AudioOutDestinationRoutingComponentNode, SelectableAudioSourceNode>},
        {"kestrel_core.midi_out_routing_component",
         destinationRoutingNode<NoteOutDestinationRoutingComponentNode, NoteSourceNode>},
    });
}

} // namespace kst::core
