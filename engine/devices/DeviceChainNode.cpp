#include "engine/devices/DeviceChainNode.h"

#include "engine/devices/DeviceChain.h"

#include "engine/analysis/RecordAccess.h"

#include "engine/model/core/EngineObject.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/NoteEvent.h"

namespace kst::core {

DeviceChainNode::DeviceChainNode(EngineObjectInterface* object, const DeviceChainNodeParts& parts)
    : OwnedListZeroNode(object), mInputMeterNode(parts.inputMeter),
      mPreviewNotePlayerNode(parts.previewNotePlayer), mPreFxSourceNode(parts.preFxSource),
      mObserveInputEvents(parts.observeInputEvents), mPositionOfFirstInstrument(parts.positionOfFirstInstrument)
{
    for (EngineObjectNode* held : {mInputMeterNode, mPreviewNotePlayerNode, mPreFxSourceNode}) {
        if (held != nullptr) {
            held->setOwner(this);
        }
    }
}

DeviceChainNode::~DeviceChainNode()
{
    deleteHeldNode(mInputMeterNode);
    deleteHeldNode(mPreviewNotePlayerNode);
    deleteHeldNode(mPreFxSourceNode);
}

void DeviceChainNode::refresh()
{
    OwnedListZeroNode::refresh();
    const auto* chain =
        getObject() != nullptr ? dynamic_cast<const DeviceChain*>(&getObject()->getModelObject()) : nullptr;
    if (chain == nullptr) {
        return;
    }
    for (std::size_t index = 0; index < chain->getPlaybackDevicesCount(); ++index) {
        adoptIntoListZero(EngineObject::initializedNodeOf(chain->getPlaybackDevicesItem(index)));
    }
}

void DeviceChainNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case OBSERVE_INPUT_EVENTS_MESSAGE: mObserveInputEvents = arguments->getBool(0); break;
    case POSITION_OF_FIRST_INSTRUMENT_MESSAGE: mPositionOfFirstInstrument = arguments->getInt32(0); break;
    default: OwnedListZeroNode::handleMessage(messageId, arguments); break;
    }
}

void DeviceChainNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    if (index == NOTE_INPORT) {
        mNoteInput = outport;
    }
}

engine::ProcessableAndProcessFunc DeviceChainNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &DeviceChainNode::process);
}

void DeviceChainNode::process(const engine::Context* context)
{
    reportPlayedNoteRtSafe();
    processChildren(context);
}

void DeviceChainNode::reportPlayedNoteRtSafe() const noexcept
{
    const auto* events = mObserveInputEvents ? noteEventsOf(mNoteInput) : nullptr;
    if (events == nullptr || getObject() == nullptr) {
        return;
    }
    float loudest = 0.0f;
    for (std::uint32_t index = 0; index < events->getCount(); ++index) {
        const engine::NoteEvent& event = (*events)[index];
        if (event.eventType == engine::NoteEvent::NOTE_ON && event.value > loudest) {
            loudest = event.value;
        }
    }
    if (!(loudest > 0.0f)) {
        return;
    }
    if (engine::Arguments* arguments = engine::Arguments::tryCreate()) {
        arguments->addFloat(loudest);
        NodeManager::sendMessageToComponent(getObject(), PLAYED_NOTE_MESSAGE, arguments);
    }
}

} // namespace kst::core
