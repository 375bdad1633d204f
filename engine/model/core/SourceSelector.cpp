/*
 * Stores the choice of source and its delay settings in the model and sends each store to the
 * node. The source message is built after the store, but the two delay setters build their record
 * before it, so that a failure there leaves the model unchanged.
 */
#include "engine/model/core/SourceSelector.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

EngineObjectNode* SourceSelector::existingNodeOf(orrery::core::ModelObject* source)
{
    const auto* object = dynamic_cast<const EngineObject*>(source);
    return object != nullptr ? object->getNode() : nullptr;
}

void SourceSelector::setEngineSource(orrery::core::ModelObject* value)
{
    SourceSelectorBase::setEngineSource(value);
    // Read back from the model after the store, so the message names the source that the model now
    // holds.
    EngineObjectNode* sourceNode = existingNodeOf(getEngineSource());
    sendToNodeIfAny(*this, SOURCE_MESSAGE,
                    [sourceNode](engine::Arguments& arguments) { arguments.addEngineObject(sourceNode); });
}

std::unique_ptr<engine::Arguments> SourceSelector::makeDelayRecord(std::uint32_t messageId, std::int32_t delay,
                                                                   bool compensate) const
{
    if (getNode() == nullptr) {
        return nullptr;
    }
    if (const auto* maker = dynamic_cast<const SourceSelectorDelayMessageMaker*>(getNode())) {
        return maker->makeDelayMessage(messageId, delay, compensate);
    }
    auto arguments = std::make_unique<engine::Arguments>();
    if (messageId == DELAY_MESSAGE) {
        arguments->addInt32(delay);
    } else {
        arguments->addBool(compensate);
    }
    return arguments;
}

void SourceSelector::setCompensationDelay(std::int32_t value)
{
    // The new delay is paired with the current switch, since a maker needs both to find the
    // effective delay.
    std::unique_ptr<engine::Arguments> record = makeDelayRecord(DELAY_MESSAGE, value, getShouldCompensateDelay());
    SourceSelectorBase::setCompensationDelay(value);
    // A null record means that there was no node, so the value is only stored.
    if (record != nullptr) {
        EngineObject::sendMessageToNode(getNode(), DELAY_MESSAGE, record.release());
    }
}

void SourceSelector::setShouldCompensateDelay(bool value)
{
    std::unique_ptr<engine::Arguments> record = makeDelayRecord(COMPENSATE_MESSAGE, getCompensationDelay(), value);
    SourceSelectorBase::setShouldCompensateDelay(value);
    if (record != nullptr) {
        // The release hands the record over to the message call; the unique_ptr no longer frees
        // it.
        EngineObject::sendMessageToNode(getNode(), COMPENSATE_MESSAGE, record.release());
    }
}

} // namespace kst::core
