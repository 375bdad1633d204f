/*
 * Publishes the playback resource's record as pointer events in one buffer that is reused from
 * block to block. refresh builds the outport and must run before processf, which uses it
 * unchecked. refresh and the resource message only note the node and raise mResourceChanged;
 * processf turns that flag into one event and lowers it, asking the node for its record at that
 * moment.
 */
#include "engine/sampling/SamplerResourceComponentNode.h"

#include "engine/sampling/SamplerResourceComponent.h"
#include "engine/sampling/SamplerResourceNode.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"

namespace kst::common_atoms {

namespace {

engine::EventBuffer<engine::PointerEvent<void>>& eventsOf(const engine::DiscreteParameterOutport& outport) noexcept
{
    // Dereferenced unchecked: refresh creates the buffer with the pointer event kind that this
    // type needs.
    return *outport.getEvents<engine::PointerEvent<void>>();
}

} // namespace

SamplerResourceComponentNode::SamplerResourceComponentNode(core::EngineObjectInterface* object) noexcept
    : ComponentNode(object)
{
}

// The resource's node stays its object's, which may outlive this node.
SamplerResourceComponentNode::~SamplerResourceComponentNode() = default;

engine::Outport* SamplerResourceComponentNode::getOutport(std::uint32_t)
{
    return mOutport.get();
}

std::uint32_t SamplerResourceComponentNode::getOutportKind(std::uint32_t) const
{
    return POINTER_EVENTS_KIND;
}

void SamplerResourceComponentNode::refresh()
{
    ComponentNode::refresh();
    mOutport = std::make_unique<engine::DiscreteParameterOutport>(
        engine::createEventBuffer(static_cast<std::int32_t>(POINTER_EVENTS_KIND), EVENT_CAPACITY));
    // Gives the first block a value to carry over before any record is published.
    eventsOf(*mOutport).add({0, nullptr});
    if (const auto* component = dynamic_cast<const SamplerResourceComponent*>(getObject())) {
        mResourceNode = component->getPlaybackResourceNode();
    }
    // Raised even without a resource; the first block then publishes null.
    mResourceChanged = true;
}

void SamplerResourceComponentNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    switch (messageId) {
    case SamplerResourceComponent::RESOURCE_NODE_MESSAGE:
        if (core::hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
            // The sender's dynamic_cast has settled the type; a null node is accepted and means no
            // resource.
            mResourceNode = static_cast<core::SamplerResourceNode*>(arguments->getEngineObject(0));
            mResourceChanged = true;
        }
        break;
    case VOICE_COUNT_MESSAGE:
    case SETTINGS_NODE_MESSAGE: ComponentNode::handleMessage(messageId, arguments); break;
    default: break;
    }
}

engine::ProcessableAndProcessFunc SamplerResourceComponentNode::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &SamplerResourceComponentNode::processf);
}

void SamplerResourceComponentNode::processf(const engine::Context*) noexcept
{
    // The outport's beginBlock, typed: a copy of one 16-byte event instead of a copy of the buffer's record size.
    auto& events = eventsOf(*mOutport);
    // The last event is the value in force: a buffer of {carried A}, {0, B} becomes {carried B}.
    // Cutting the count to one here leaves a block with at most two events after the add below.
    if (const std::uint16_t count = events.getCount(); count > 0) {
        events[0] = events[count - 1u];
        events[0].time = engine::CARRIED_VALUE_TIME;
        events.setCount(1);
    }
    if (mResourceChanged) {
        eventsOf(*mOutport).add({0, mResourceNode != nullptr ? mResourceNode->getData() : nullptr});
        mResourceChanged = false;
    }
}

} // namespace kst::common_atoms
