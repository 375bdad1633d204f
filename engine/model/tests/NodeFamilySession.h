// engine/model/tests/NodeFamilySession.h — a family holder's document served to a client over real TCP, where
// every engine object makes an idle node when asked and a log takes the node messages and child records in place
// of the audio thread.
#pragma once

#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/FamilySession.h"
#include "engine/model/tests/SchemaModel.h"
#include "engine/model/tests/family/FamilyHolder.h"

#include "engine/model/core/EngineObject.h"

#include "engine/node/NodeManager.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/client/tests/DocumentSession.h"

#include "orrery/core/ModelObject.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kst::model_test {

class NodeFamilySessionTest : public ::testing::Test {
protected:
    using NewDocument = base::core::SmartPtr<FamilyHolder> (*)(orrery::core::Model& model);

    NodeFamilySessionTest(NewDocument newDocument, std::int32_t holderId)
        : mFamily(mModel, newDocument(*mModel), holderId)
    {
        core::installNodeFactory("kestrel_core.engine_object", &newIdleNode);
    }
    ~NodeFamilySessionTest() override { core::installNodeFactory("kestrel_core.engine_object", nullptr); }

    void SetUp() override { mSession.start(); }

    template <typename T = orrery::core::ModelObject>
    T& object(std::int32_t id) const
    {
        return dynamic_cast<T&>(*mSession.client->getObjectById(id));
    }
    void sendAndServe(orrery::core::ModelObject& record) { mFamily.sendAndServe(record); }

    /// Makes the nodes of the engine objects ids and forgets what making them recorded.
    void makeNodes(std::initializer_list<std::int32_t> ids)
    {
        mSession.onDocumentThread([&] {
            for (const std::int32_t id : ids) {
                object<core::EngineObject>(id).template createNode<core::EngineObjectNode>();
            }
            takeMessageLines(mLog);
        });
    }

    /// The lines of the node messages recorded since the last call.
    std::vector<std::string> takeMessages()
    {
        std::vector<std::string> lines;
        mSession.onDocumentThread([&] { lines = takeMessageLines(mLog); });
        return lines;
    }

    // Objects with nodes hand them to the log when they go; so the log and its scope outlive the session.
    const node_test::NodeEditsEnabled mEdits;
    ChildRecordLog mLog;
    const core::NodeManager::CurrentScope mAction{&mLog};
    const base::core::SmartPtr<orrery::core::Model> mModel{sharedSchemaModel()};
    FamilySession mFamily;
    orrery::client::testing::DocumentSession& mSession = mFamily.session;
};

} // namespace kst::model_test
