#include "engine/model/core/ValueAtom.h"

#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/KestrelDocument.h"

#include "engine/node/DocumentSettings.h"

#include "engine/graph/Arguments.h"

#include <atomic>

namespace kst::core {

std::optional<UserInputKind> userInputKindOf(const orrery::core::ModelObject& object)
{
    if (dynamic_cast<const DecimalValueAtom*>(&object) != nullptr) {
        return UserInputKind::DECIMAL;
    }
    if (dynamic_cast<const IndexedValueAtom*>(&object) != nullptr) {
        return UserInputKind::INTEGER;
    }
    if (dynamic_cast<const BooleanValueAtom*>(&object) != nullptr) {
        return UserInputKind::BOOLEAN;
    }
    return std::nullopt;
}

void ValueAtom::attachedToObserver(orrery::core::ModelObject* observer)
{
    ValueAtomBase::attachedToObserver(observer);
    auto* document = dynamic_cast<KestrelDocument*>(observer);
    if (const std::optional<UserInputKind> kind = userInputKindOf(*this); document != nullptr && kind) {
        document->valueAtomEntered(*kind);
    }
}

void ValueAtom::detachedFromObserver(orrery::core::ModelObject* observer, bool deleted)
{
    ValueAtomBase::detachedFromObserver(observer, deleted);
    auto* document = dynamic_cast<KestrelDocument*>(observer);
    if (const std::optional<UserInputKind> kind = userInputKindOf(*this); document != nullptr && kind) {
        document->valueAtomLeft(*kind);
    }
}

void ValueAtom::insertIntoModulationMappings(orrery::core::ModelObject* item, std::size_t index)
{
    ValueAtomBase::insertIntoModulationMappings(item, index);
    addChildNode(MODULATION_MAPPINGS_CHILD_LIST, item, index);
}

void ValueAtom::removeFromModulationMappings(orrery::core::ModelObject* item, std::size_t index, bool deleted)
{
    removeChildNode(MODULATION_MAPPINGS_CHILD_LIST,
                    index < getModulationMappingsCount() ? getModulationMappingsItem(index) : nullptr, index);
    ValueAtomBase::removeFromModulationMappings(item, index, deleted);
}

void ValueAtom::removeAllModulationMappings()
{
    if (getModulationMappingsCount() > 0) {
        clearChildNodes(MODULATION_MAPPINGS_CHILD_LIST);
    }
    ValueAtomBase::removeAllModulationMappings();
}

void ValueAtom::notifyEngineStartedAdjusting()
{
    sendWithoutArguments(STARTED_ADJUSTING_MESSAGE);
}

void ValueAtom::notifyEngineFinishedAdjusting()
{
    sendWithoutArguments(FINISHED_ADJUSTING_MESSAGE);
}

void ValueAtom::askEngineToRestoreAutomationControl()
{
    sendWithoutArguments(RESTORE_AUTOMATION_CONTROL_MESSAGE);
}

void ValueAtom::sendWithoutArguments(std::uint32_t messageId)
{
    if (getNode() != nullptr) {
        sendMessageToNode(getNode(), messageId, nullptr);
    }
}

void ValueAtom::sendValueToNode(double value)
{
    if (getNode() != nullptr) {
        auto* arguments = new engine::Arguments;
        arguments->addDouble(value);
        sendValueRecord(arguments);
    }
}

void ValueAtom::sendValueToNode(bool value)
{
    if (getNode() != nullptr) {
        auto* arguments = new engine::Arguments;
        arguments->addBool(value);
        sendValueRecord(arguments);
    }
}

void ValueAtom::sendValueRecord(engine::Arguments* arguments)
{
    arguments->addBool(gIsAssigningPreset.load(std::memory_order_relaxed));   // written by publishSetting
    sendMessageToNode(getNode(), VALUE_MESSAGE, arguments);
}

} // namespace kst::core
