// engine/model/tests/DocumentRootSession.h — a document root served to a client over real TCP by the scripted
// front end, with every engine object's node an idle one and the child-list records of the front end's edits
// logged among the model's announcements.
#pragma once

#include "engine/model/core/KestrelDocument.h"
#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/DocumentRoot.h"
#include "engine/model/tests/SchemaModel.h"

#include "orrery/client/tests/DocumentSession.h"

#include "tools/frontend/RecordBuilder.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

namespace kst::model_test {

inline constexpr std::int32_t ROOT_ID = 1;

class DocumentRootTest : public ::testing::Test {
protected:
    /// className: the root's class, "kestrel_document" or "synth_document".
    explicit DocumentRootTest(const char* className = "kestrel_document")
        : mDocument(newDocumentRoot(schemaModel(), ROOT_ID, className))
    {
        core::installNodeFactory("kestrel_core.engine_object", &newIdleNode);
    }
    ~DocumentRootTest() override { core::installNodeFactory("kestrel_core.engine_object", nullptr); }

    void SetUp() override { mSession.start(); }

    core::KestrelDocument& replica() const
    {
        return dynamic_cast<core::KestrelDocument&>(*mSession.manager().getRootObject());
    }

    /// Sends record, then waits until done holds on the document thread.
    void sendUntil(const base::core::SmartPtr<orrery::core::ModelObject>& record, const std::function<bool()>& done)
    {
        mSession.connection->send(*record);
        ASSERT_TRUE(mSession.waitOnDocumentThreadUntil(done));
    }

    /// Sends record, then a change of the root that proves the client served what came before it.
    void sendAndServe(const base::core::SmartPtr<orrery::core::ModelObject>& record)
    {
        // A value of the root that is only stored.
        using Pulse = core::KestrelDocumentClass::EngineSharedMemoryNumInitialBlocksAttributeDefinition;
        const std::int32_t pulse = ++mPulse;
        sendUntil(record, [] { return true; });
        sendUntil(frontend::RecordBuilder("int32_value_change_request")
                      .set("object_id", ROOT_ID)
                      .set("property_id", Pulse::ID)
                      .set("value", pulse)
                      .build(),
                  [&] { return replica().getEngineSharedMemoryNumInitialBlocks() == pulse; });
    }

    static base::core::SmartPtr<orrery::core::ModelObject> newObject(const char* className, std::int32_t id)
    {
        return newBareCoreObject(schemaModel(), className, id);
    }

    // Objects with nodes hand them to the log when they go; so the log and its scope outlive the session.
    const node_test::NodeEditsEnabled mEdits;
    ChildRecordLog mLog;
    const core::NodeManager::CurrentScope mAction{&mLog};
    base::core::SmartPtr<core::KestrelDocument> mDocument;
    orrery::client::testing::DocumentSession mSession{sharedSchemaModel(), mDocument};

private:
    std::int32_t mPulse = 0;
};

} // namespace kst::model_test
