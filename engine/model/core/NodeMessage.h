// engine/model/core/NodeMessage.h — a message from a document object to its node whose record is made only when
// the node exists: without one the message would be dropped, and making its record, or a node for one of its
// values, would be work for nothing. Document thread only.
#pragma once

#include "engine/model/core/EngineObject.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/EnumValue.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>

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

/// Adds to the record of an insertion that leaves a list with count entries, when they no longer fit the room
/// that held count − 1 (listRoomFor with reserved), that room and a block of it for the node's list to move into.
/// Throws std::bad_alloc.
template <typename Entry>
void addListRoomIfGrowing(engine::Arguments& arguments, std::size_t reserved, std::size_t count)
{
    const std::size_t room = listRoomFor(reserved, count);
    if (count == 0 || room == listRoomFor(reserved, count - 1)) {
        return;
    }
    void* block = std::malloc(room * sizeof(Entry));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    arguments.addInt32(static_cast<std::int32_t>(room));
    arguments.addOwnedBlock(block);
}

/// The integer by which a node knows an enumeration value; 0, the first value, for none.
inline std::int32_t integerOf(const orrery::core::EnumValue* value)
{
    return value != nullptr ? value->getValue() : 0;
}

} // namespace kst::core
