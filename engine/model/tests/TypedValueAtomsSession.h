// engine/model/tests/TypedValueAtomsSession.h — a switch, a number and a choice with items, and a controller
// mapping whose node can set them, served over real TCP with every node an idle one: the node messages are recorded
// and the node's reports go through the node manager's queue to the document thread as its tick delivers them.
#pragma once

#include "engine/model/tests/RecordedNodesTest.h"

#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/IndexedValueItem.h"
#include "engine/model/core/IndexedValueType.h"

#include "engine/node/DocumentSettings.h"
#include "engine/node/ItemIdList.h"

#include "orrery/client/tests/RecordLines.h"

#include "engine/graph/Arguments.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kst::model_test::typed_values {

// Ids of the document's objects.
constexpr std::int32_t TYPED_HOLDER_ID = 1;
enum : std::int32_t {
    SWITCH = 10,
    NUMBER = 11,
    CHOICE = 12,
    CONTROL = 13,
    MARKER = 14,
    FIRST_ITEM = 20,
};
/// The choice's items, by id: one id twice, so that the first of them counts.
inline const std::vector<std::int32_t> ITEM_IDS = {5, 7, 7, 9};

inline base::core::SmartPtr<FamilyHolder> newTypedValuesDocument(orrery::core::Model& model)
{
    return newHolderOf(model, TYPED_HOLDER_ID,
                       {{"boolean_value_atom", SWITCH},
                        {"integer_value_atom", NUMBER},
                        {"indexed_value_atom", CHOICE},
                        {"absolute_hardware_control_mappings", CONTROL},
                        {"boolean_value_atom", MARKER}},
                       [&model](orrery::core::ModelObject& object) {
                           auto* choice = dynamic_cast<core::IndexedValueAtom*>(&object);
                           if (choice == nullptr) {
                               return;
                           }
                           auto& type = dynamic_cast<core::IndexedValueType&>(*choice->getValueType());
                           for (std::size_t index = 0; index < ITEM_IDS.size(); ++index) {
                               const auto item = newBareCoreObject(
                                   model, "indexed_value_item", FIRST_ITEM + static_cast<std::int32_t>(index));
                               setAsRead<core::IndexedValueItemClass::IdAttributeDefinition>(*item, ITEM_IDS[index]);
                               type.insertIntoItems(item.get(), index);
                           }
                       });
}

/// A message record of a value node: a first value and, for message 1, the object id of the control that set it.
struct Posted {
    std::int32_t objectId;
    std::uint32_t messageId;
    std::function<void(engine::Arguments&)> fill;
};

inline std::function<void(engine::Arguments&)> int32Value(std::int32_t value, std::int32_t sourceId = 0)
{
    return [value, sourceId](engine::Arguments& arguments) {
        arguments.addInt32(value);
        arguments.addInt32(sourceId);
    };
}

inline std::function<void(engine::Arguments&)> boolValue(bool value, std::int32_t sourceId = 0)
{
    return [value, sourceId](engine::Arguments& arguments) {
        arguments.addBool(value);
        arguments.addInt32(sourceId);
    };
}

class TypedValueAtomsSession : public RecordedNodesTest {
protected:
    TypedValueAtomsSession() : RecordedNodesTest(&newTypedValuesDocument, TYPED_HOLDER_ID)
    {
        core::NodeManager::setRunning(&nodes);
    }
    ~TypedValueAtomsSession() override
    {
        core::NodeManager::setRunning(nullptr);
        core::gIsAssigningPreset.store(false);
    }

    /// The node messages recorded since the last call, message 21's ids written out.
    std::vector<std::string> takeNodeMessages()
    {
        std::vector<std::string> lines;
        mSession.onDocumentThread([&] {
            for (const auto& record : nodes.records) {
                if (record.kind != node_test::RecordingNodeManager::Kind::MESSAGE) {
                    continue;
                }
                lines.push_back("#" + std::to_string(record.node->getObject()->getModelObject().getObjectId()) +
                                " " + std::to_string(record.messageId) + " " +
                                argumentsText(record.arguments.get(), [](base::core::Object* counted) {
                                    std::string text = "ids";
                                    for (const std::int32_t id : dynamic_cast<core::ItemIdList&>(*counted).getIds()) {
                                        text += " " + std::to_string(id);
                                    }
                                    return text;
                                }));
            }
            nodes.records.clear();
        });
        return lines;
    }

    /// Posts the messages from the test's thread as nodes post theirs, delivers them in one pass on the document
    /// thread as its tick does, and answers what the front end then received, a record a line: every line up to
    /// a marker that a later action sends.
    std::vector<std::string> deliver(const std::vector<Posted>& posted)
    {
        mSession.onDocumentThread([&] {
            for (const Posted& message : posted) {
                auto* arguments = new engine::Arguments;
                message.fill(*arguments);
                core::NodeManager::sendMessageToComponent(&object<core::EngineObject>(message.objectId),
                                                          message.messageId, arguments);
            }
        });
        mSession.onDocumentThread([&] { nodes.deliverComponentMessages(); });
        mSession.onDocumentThread([&] { object<core::ValueAtom>(MARKER).endTouchByController(); });
        return receiveUpToMarker();
    }

    /// The records the front end receives up to the one that holds the marker, with the rest of that one: while
    /// the client writes, changes collect across actions and go as one request, whose reduced invocations come
    /// after the marker.
    std::vector<std::string> receiveUpToMarker()
    {
        const std::string marker = "invoke_operation_request " + std::to_string(MARKER) + "." +
                                   std::to_string(core::ValueAtomClass::EndTouchByControllerOperationDefinition::ID);
        std::vector<std::string> lines;
        for (bool marked = false; !marked;) {
            const base::core::SmartPtr<orrery::core::ModelObject> record = mSession.receive();
            if (!record) {
                break;
            }
            std::vector<std::string> received;
            orrery::client::testing::appendLines(*record, received);
            for (std::string& line : received) {
                if (line.rfind(orrery::client::testing::ITEM, 0) == 0) {
                    line.erase(0, orrery::client::testing::ITEM.size());
                }
                if (line.rfind(marker, 0) == 0) {
                    marked = true;
                } else if (line != "composite_request") {
                    lines.push_back(line);
                }
            }
        }
        return lines;
    }

    core::EngineObjectNode* nodeOf(std::int32_t id) const
    {
        core::EngineObjectNode* node = nullptr;
        mSession.onDocumentThread([&] { node = object<core::EngineObject>(id).getNode(); });
        return node;
    }
};

} // namespace kst::model_test::typed_values
