/*
 * Carries a failed connection across threads as two integers and makes text of them only on
 * arrival. The sending half packs inport and reason into a message record and touches no strings;
 * the receiving half checks the record's shape and range, then builds the line from the reason
 * table and the object's class and id. Both halves must agree on the order of the two values.
 */
#include "engine/node/UnwiredInportReport.h"

#include "engine/node/EngineObjectInterface.h"
#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

namespace kst::core {

namespace {

// Indexed by Reason, so the order must follow the enum; a string left out would shift the later
// ones and leave a null at the end. The last two are single words that complete the proxy
// sentence.
constexpr const char* REASONS[UnwiredInportReport::REASON_COUNT] = {
    "its source is no component with that outport",
    "its source lacks the outport",
    "one input cannot take several voices' signals",
    "audio and events do not connect",
    "no converter for its types",
    "a converter is needed and its source is not executed by the module",
    "the module makes no converters",
    "its converter could not be made",
    "audio",
    "notes",
};

/// The object's class and id, as the front end knows it.
base::core::String nameOf(EngineObjectInterface& object)
{
    const orrery::core::ModelObject& model = object.getModelObject();
    const orrery::core::ClassDefinition* definition = model.getClassDefinition();
    return (definition != nullptr ? definition->getName() : base::core::String("component")) + " #"
           + base::core::String::valueOf(static_cast<int>(model.getObjectId()));
}

} // namespace

void UnwiredInportReport::send(const EngineObjectNode& node, std::uint32_t inport, Reason reason) noexcept
{
    EngineObjectInterface* object = node.getObject();
    if (object == nullptr) {
        return;
    }
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    if (arguments == nullptr) {
        return;
    }
    arguments->addInt32(static_cast<std::int32_t>(inport));
    arguments->addInt32(reason);
    NodeManager::sendMessageToComponent(object, MESSAGE, arguments);
}

base::core::String UnwiredInportReport::lineFor(EngineObjectInterface& object, const engine::Arguments* arguments)
{
    // Count and tags are checked before the values are read, so a record of another shape gives an
    // empty line.
    if (arguments == nullptr || arguments->getCount() != 2 || arguments->getTag(0) != engine::Arguments::INT32
        || arguments->getTag(1) != engine::Arguments::INT32) {
        return {};
    }
    const std::int32_t index = arguments->getInt32(0);
    const std::int32_t reason = arguments->getInt32(1);
    // The reason arrives as a plain integer and indexes REASONS, so REASON_COUNT itself is refused
    // too.
    if (reason < 0 || reason >= REASON_COUNT) {
        return {};
    }
    const base::core::String number = base::core::String::valueOf(static_cast<int>(index));
    // Index 2 with reason 8 reads "In-port proxy 2 of … is no audio proxy: that input stays
    // unconnected".
    if (reason == NOT_AN_AUDIO_PROXY || reason == NOT_A_NOTES_PROXY) {
        return base::core::String("In-port proxy ") + number + " of " + nameOf(object) + " is no " + REASONS[reason]
               + " proxy: that input stays unconnected";
    }
    return base::core::String("Inport ") + number + " of " + nameOf(object) + " stays unconnected: " + REASONS[reason];
}

} // namespace kst::core
