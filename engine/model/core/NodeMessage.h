// engine/model/core/NodeMessage.h — a message from a document object to its node whose record is made only when
// the node exists: without one the message would be dropped, and making its record, or a node for one of its
// values, would be work for nothing. Document thread only.
#pragma once

#include "engine/model/core/EngineObject.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/EnumValue.h"

#include <cstdint>
#include <memory>

namespace kst::core {

/// While object has a node: a record, filled by fill(arguments&), goes to the node as message messageId.
template <typename Fill>
void sendToNodeIfAny(const EngineObject& object, std::uint32_t messageId, Fill fill)
{
    if (object.getNode() == nullptr) {
        return;
    }
    // Held until it is handed over, so that a fill that throws (a block it cannot allocate) leaks nothing.
    auto arguments = std::make_unique<engine::Arguments>();
    fill(*arguments);
    EngineObject::sendMessageToNode(object.getNode(), messageId, arguments.release());
}

/// The integer by which a node knows an enumeration value; 0, the first value, for none.
inline std::int32_t integerOf(const orrery::core::EnumValue* value)
{
    return value != nullptr ? value->getValue() : 0;
}

} // namespace kst::core
