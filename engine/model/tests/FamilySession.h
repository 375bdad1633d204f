// engine/model/tests/FamilySession.h — a family holder's document served to a client over real TCP by the
// scripted front end, with the edit that proves the client served what the front end sent before it.
#pragma once

#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"

#include "orrery/client/tests/DocumentSession.h"

#include "tools/frontend/RecordBuilder.h"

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

} // namespace kst::model_test
