// engine/model/tests/RecordedNodesTest.h — a family holder's document served over real TCP, with every engine
// object's node an idle one and the node edits recorded: the fixture of the tests that check which stores from
// the front end reach a node and with what.
#pragma once

#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/JsonMembers.h"
#include "engine/model/tests/NodeMessageLines.h"
#include "engine/model/tests/family/FamilyHolder.h"
#include "engine/model/tests/family/FamilyHolderTestModule.h"

#include "engine/model/core/EngineObject.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "tools/frontend/RecordBuilder.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace kst::model_test {

/// A family holder with holderId whose list holds a new core object of each class with its id, in order, its
/// required relationships filled; prepare sees each object before it joins the list.
template <typename Prepare>
base::core::SmartPtr<FamilyHolder> newHolderOf(orrery::core::Model& model, std::int32_t holderId,
                                               std::initializer_list<std::pair<const char*, std::int32_t>> objects,
                                               Prepare prepare)
{
    base::core::SmartPtr<FamilyHolder> holder =
        FamilyHolderClass::newDefaultInstance(FamilyHolderTestModule::registerIn(model));
    holder->setObjectId(holderId);
    for (const auto& [className, id] : objects) {
        base::core::SmartPtr<orrery::core::ModelObject> object = newCoreObject(model, className, id);
        prepare(*object);
        holder->insertIntoObjects(object.get(), holder->getObjectsCount());
    }
    return holder;
}

inline base::core::SmartPtr<orrery::core::ModelObject> int32StoreRequest(std::int32_t objectId, std::int32_t memberId,
                                                                   std::int32_t value)
{
    return change("int32_value_change_request", objectId, memberId, "value", value);
}

inline base::core::SmartPtr<orrery::core::ModelObject> boolStoreRequest(std::int32_t objectId, std::int32_t memberId,
                                                                  bool value)
{
    return change("bool_value_change_request", objectId, memberId, "value", value);
}

/// The request that sets the enumeration memberId of objectId to the value with ordinal.
inline base::core::SmartPtr<orrery::core::ModelObject> enumStoreRequest(std::int32_t objectId, std::int32_t memberId,
                                                                  std::int32_t ordinal)
{
    return change("enum_value_change_request", objectId, memberId, "enum_value_id", ordinal);
}

inline base::core::SmartPtr<orrery::core::ModelObject> doubleStoreRequest(std::int32_t objectId,
                                                                    std::int32_t memberId, double value)
{
    return change("double_value_change_request", objectId, memberId, "value", value);
}

/// The request that points the one-to-one relationship memberId of the object objectId at the object target.
inline base::core::SmartPtr<orrery::core::ModelObject> pointerStoreRequest(std::int32_t objectId,
                                                                     std::int32_t memberId, std::int32_t target)
{
    return change("set_pointer_value_to_object_change_request", objectId, memberId, "to_object_id", target);
}

/// The JSON data of a new core object of className with id whose member key (its "name(id)") holds value, "" for
/// none: an object as a front end that breaks the reader's rules would send it.
inline std::string dataWith(const char* className, std::int32_t id, const std::string& key, const std::string& value)
{
    return withMember(frontend::toJSONLine(*newCoreObject(schemaModel(), className, id)), key, value);
}

/// The front end's emptying of the one-to-one relationship memberId of objectId.
inline base::core::SmartPtr<orrery::core::ModelObject> nullPointerStoreRequest(std::int32_t objectId, std::int32_t memberId)
{
    return frontend::RecordBuilder("set_pointer_value_to_null_change_request")
        .set("object_id", objectId)
        .set("property_id", memberId)
        .build();
}

/// The front end's invocation of the operation operationId, without arguments, on objectId.
inline base::core::SmartPtr<orrery::core::ModelObject> invocationRequest(std::int32_t objectId, std::int32_t operationId)
{
    return frontend::RecordBuilder("invoke_operation_request")
        .set("object_id", objectId)
        .set("operation_id", operationId)
        .build();
}

/// The recorder and its scope. Objects with nodes hand them to the recorder when they go, so a fixture derives
/// from this before its session: the recorder outlives the session.
struct NodeRecorder {
    const node_test::NodeEditsEnabled edits;
    node_test::RecordingNodeManager nodes;
    const core::NodeManager::CurrentScope action{&nodes};
};

class RecordedNodesTest : protected NodeRecorder, public FamilySessionTest {
protected:
    RecordedNodesTest(NewDocument newDocument, std::int32_t holderId) : FamilySessionTest(newDocument, holderId)
    {
        core::installNodeFactory("kestrel_core.engine_object", &newIdleNode);
    }
    ~RecordedNodesTest() override { core::installNodeFactory("kestrel_core.engine_object", nullptr); }

    void createNodes(std::initializer_list<std::int32_t> ids)
    {
        mSession.onDocumentThread([&] {
            for (const std::int32_t id : ids) {
                object<core::EngineObject>(id).createNode<core::EngineObjectNode>();
            }
        });
    }

    /// Sends record, serves it and returns the node messages it queued (messageLines).
    std::vector<std::string> serveAndRecord(orrery::core::ModelObject& record)
    {
        mSession.onDocumentThread([&] { nodes.records.clear(); });
        sendAndServe(record);
        return messages();
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> lines;
        mSession.onDocumentThread([&] { lines = messageLines(nodes); });
        return lines;
    }
    void clearRecords()
    {
        mSession.onDocumentThread([&] { nodes.records.clear(); });
    }
    /// The stored value of an attribute of the object objectId as a number (storedValue).
    double stored(std::int32_t objectId, std::int32_t memberId) const
    {
        double value = 0.0;
        mSession.onDocumentThread([&] { value = storedValue(object(objectId), memberId); });
        return value;
    }
};

} // namespace kst::model_test
