// engine/model/tests/FamilySession.h — a family holder's document served to a client over real TCP by the
// scripted front end, with the edit that proves the client served what the front end sent before it and the
// insertion of an object's JSON data into the holder's list.
#pragma once

#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"

#include "orrery/client/tests/DocumentSession.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace kst::model_test {

class FamilySession {
public:
    /// The document's root must be a family holder with holderId.
    FamilySession(const base::core::SmartPtr<orrery::core::Model>& model,
                  base::core::SmartPtr<orrery::core::ModelObject> document, std::int32_t holderId)
        : session(model, std::move(document)), mHolderId(holderId)
    {
    }

    FamilyHolder& replica() const { return dynamic_cast<FamilyHolder&>(*session.manager().getRootObject()); }
    /// The replica's object with id; on the document thread.
    template <typename T = orrery::core::ModelObject>
    T& object(std::int32_t id) const
    {
        return dynamic_cast<T&>(*session.client->getObjectById(id));
    }

    /// Sends record, then a pulse change that proves the client served what came before it.
    void sendAndServe(orrery::core::ModelObject& record)
    {
        session.connection->send(record);
        session.connection->send(*frontend::RecordBuilder("int32_value_change_request")
                                      .set("object_id", mHolderId)
                                      .set("property_id", FamilyHolderClass::PulseAttributeDefinition::ID)
                                      .set("value", ++mPulse)
                                      .build());
        EXPECT_TRUE(session.waitOnDocumentThreadUntil([&] { return replica().getPulse() == mPulse; }));
    }

    /// The request that inserts the object of JSON data at the front of the holder's list.
    base::core::SmartPtr<orrery::core::ModelObject> insertData(const std::string& data) const
    {
        return frontend::RecordBuilder("insert_item_from_JSON_data_change_request")
            .set("object_id", mHolderId)
            .set("relationship_id", FamilyHolderClass::ObjectsRelationshipDefinition::ID)
            .set("insert_index", 0)
            .set("object_data", base::core::String(data.c_str()))
            .build();
    }

    orrery::client::testing::DocumentSession session;

private:
    const std::int32_t mHolderId;
    std::int32_t mPulse = 0;
};

/// Sets a member that neither side may change, as the reader does.
template <typename Definition, typename Value>
void setAsRead(orrery::core::ModelObject& object, Value value)
{
    Definition::in(*object.getClassDefinition()).setValueSilently(object, value);
}

/// A change request of className that sets field of the member memberId of the object objectId to value.
template <typename Value>
base::core::SmartPtr<orrery::core::ModelObject> change(const char* className, std::int32_t objectId,
                                                       std::int32_t memberId, const char* field, Value value)
{
    return frontend::RecordBuilder(className)
        .set("object_id", objectId)
        .set("property_id", memberId)
        .set(field, value)
        .build();
}

/// The tests' fixture: the holder's document that newDocument makes, served before each test.
class FamilySessionTest : public ::testing::Test {
protected:
    using NewDocument = base::core::SmartPtr<FamilyHolder> (*)(orrery::core::Model& model);

    FamilySessionTest(NewDocument newDocument, std::int32_t holderId)
        : mFamily(mModel, newDocument(*mModel), holderId)
    {
    }

    void SetUp() override { mSession.start(); }

    template <typename T = orrery::core::ModelObject>
    T& object(std::int32_t id) const
    {
        return mFamily.object<T>(id);
    }
    void sendAndServe(orrery::core::ModelObject& record) { mFamily.sendAndServe(record); }

    /// The insertion of the object of the JSON data at the head of the holder's list.
    base::core::SmartPtr<orrery::core::ModelObject> insertData(const std::string& data) const
    {
        return mFamily.insertData(data);
    }

    const base::core::SmartPtr<orrery::core::Model> mModel{sharedSchemaModel()};
    FamilySession mFamily;
    orrery::client::testing::DocumentSession& mSession = mFamily.session;
};

} // namespace kst::model_test
