// The value atoms' store hooks and handlers, in one source: each is a few lines over ValueAtom.
#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/DecimalValueAtom.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/IndexedValueItem.h"
#include "engine/model/core/IndexedValueType.h"
#include "engine/model/core/IntegerValueAtom.h"
#include "engine/model/core/MidiParameterAtom.h"
#include "engine/model/core/NodeMessage.h"

#include "engine/node/ItemIdList.h"
#include "engine/node/NodeMessageArguments.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/EnumValue.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace kst::core {

namespace {

/// Messages 0 and 1 of a typed value atom, with the value they carry: the base's forwarders tell the front end,
/// and the engine's value is stored through the base's store, which records nothing and sends nothing back.
template <typename Base, typename Value>
void reportValueFromNode(Base& atom, std::uint32_t messageId, Value value, const engine::Arguments& arguments)
{
    // A playback value is only forwarded, and nothing is stored for it here. An engine value is
    // announced first, with the controller mappings that caused it or null, and then stored.
    if (messageId == ValueAtomNode::AUTOMATION_PLAYBACK_VALUE_MESSAGE) {
        atom.setValueFromAutomationPlayback(value);
    } else if (messageId == ValueAtomNode::ENGINE_VALUE_MESSAGE) {
        atom.setDocumentValueFromEngine(value, ValueAtom::hardwareControlMappingsOf(arguments, atom));
        // Naming Base switches off virtual dispatch. A plain atom.setValue would run the typed
        // atom's override, which sends the value back to the node as if the front end had set it.
        atom.Base::setValue(value);
    }
}

/// The index of the first of ids that equals id; -1 when none does.
std::int32_t positionOf(const std::vector<std::int32_t>& ids, std::int32_t id)
{
    const auto found = std::find(ids.begin(), ids.end(), id);
    return found != ids.end() ? static_cast<std::int32_t>(found - ids.begin()) : -1;
}

bool isValueFromNode(std::uint32_t messageId)
{
    return messageId == ValueAtomNode::AUTOMATION_PLAYBACK_VALUE_MESSAGE ||
           messageId == ValueAtomNode::ENGINE_VALUE_MESSAGE;
}

} // namespace

void DecimalValueAtom::setValue(double value)
{
    DecimalValueAtomBase::setValue(value);
    sendValueToNode(value);
}

void DecimalValueAtom::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // The tag is checked before getDouble reads the slot. A value with another tag is not
    // converted, so it is neither reported nor stored.
    if (isValueFromNode(messageId) && hasFirstArgument(arguments, engine::Arguments::DOUBLE)) {
        reportValueFromNode<DecimalValueAtomBase>(*this, messageId, arguments->getDouble(0), *arguments);
    }
    // Also runs after a value has been handled, so the classes above see each message, whatever
    // its id.
    DecimalValueAtomBase::handleNodeMessage(messageId, arguments);
}

void BooleanValueAtom::setValue(bool value)
{
    BooleanValueAtomBase::setValue(value);
    sendValueToNode(value);
}

void BooleanValueAtom::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // Only a BOOL slot counts: an int32 of 1 is not taken as true.
    if (isValueFromNode(messageId) && hasFirstArgument(arguments, engine::Arguments::BOOL)) {
        reportValueFromNode<BooleanValueAtomBase>(*this, messageId, arguments->getBool(0), *arguments);
    }
    BooleanValueAtomBase::handleNodeMessage(messageId, arguments);
}

void IntegerValueAtom::setValue(std::int32_t value)
{
    IntegerValueAtomBase::setValue(value);
    sendValueToNode(value);
}

void IntegerValueAtom::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (isValueFromNode(messageId) && hasFirstArgument(arguments, engine::Arguments::INT32)) {
        // The number is the value itself, unlike in the indexed atom, where the same kind of slot
        // holds a position.
        reportValueFromNode<IntegerValueAtomBase>(*this, messageId, arguments->getInt32(0), *arguments);
    }
    IntegerValueAtomBase::handleNodeMessage(messageId, arguments);
}

void IndexedValueAtom::setValue(std::int32_t value)
{
    IndexedValueAtomBase::setValue(value);
    // The document stores an item's id, while the node is sent its position. With items of ids 7,
    // 9 and 12, setting 9 stores 9 and sends 1; an id that is not among them sends -1.
    sendValueToNode(indexOfItemId(value));
}

void IndexedValueAtom::handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (isValueFromNode(messageId) && hasFirstArgument(arguments, engine::Arguments::INT32)) {
        // Translates the node's position back into an id: with ids 7, 9 and 12, position 2 becomes
        // 12. Position 3 or -1 yields no id, and then nothing is reported or stored.
        if (const std::optional<std::int32_t> itemId = itemIdAt(arguments->getInt32(0))) {
            reportValueFromNode<IndexedValueAtomBase>(*this, messageId, *itemId, *arguments);
        }
    }
    IndexedValueAtomBase::handleNodeMessage(messageId, arguments);
}

void IndexedValueAtom::invalidateValueType()
{
    sendToNodeIfAny(*this, ITEM_IDS_MESSAGE, [this](engine::Arguments& arguments) {
        // The count, the list and the position are all taken from this one copy, so the three
        // agree with each other when the node reads them.
        std::vector<std::int32_t> ids = getItemIds();
        // The search and the size below both need the ids in place; once they are moved into the
        // ItemIdList, this vector must not be read again.
        const std::int32_t index = positionOf(ids, getValue());
        arguments.addInt32(static_cast<std::int32_t>(ids.size()));
        arguments.addCountedObject(new ItemIdList(std::move(ids)));
        arguments.addInt32(index);
    });
}

std::int32_t IndexedValueAtom::indexOfItemId(std::int32_t itemId) const
{
    return positionOf(getItemIds(), itemId);
}

std::optional<std::int32_t> IndexedValueAtom::itemIdAt(std::int32_t index) const
{
    const std::vector<std::int32_t> ids = getItemIds();
    // Valid positions run from 0 to one less than the size, so an empty list, as when there is no
    // value type, turns every index away.
    if (index < 0 || static_cast<std::size_t>(index) >= ids.size()) {
        return std::nullopt;
    }
    return ids[static_cast<std::size_t>(index)];
}

// Built anew for each call, so positions follow the items the type holds at that moment. The order
// of this list defines the positions exchanged with the node.
std::vector<std::int32_t> IndexedValueAtom::getItemIds() const
{
    std::vector<std::int32_t> ids;
    const auto* type = dynamic_cast<const IndexedValueType*>(getValueType());
    // A missing type, or one of another class, skips the loop and leaves the result empty. An item
    // of another class would make the reference cast throw std::bad_cast; leaving it out instead
    // would shift the positions of those after it.
    for (std::size_t index = 0; type != nullptr && index < type->getItemsCount(); ++index) {
        // The list holds items only: its edits and the readers check the class.
        ids.push_back(dynamic_cast<const IndexedValueItem&>(*type->getItemsItem(index)).getId());
    }
    return ids;
}

void MidiParameterAtom::setMidiValueType(const orrery::core::EnumValue* value)
{
    MidiParameterAtomBase::setMidiValueType(value);
    // A null type goes to the base store only. The node is sent nothing, so it is not told that
    // the type was cleared.
    if (value != nullptr && getNode() != nullptr) {
        auto* arguments = new engine::Arguments;
        // The enum's number is sent and not the pointer, so the record does not depend on the
        // EnumValue object staying alive.
        arguments->addInt32(value->getValue());
        sendMessageToNode(getNode(), MIDI_VALUE_TYPE_MESSAGE, arguments);
    }
}

} // namespace kst::core
