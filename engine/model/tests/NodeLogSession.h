// engine/model/tests/NodeLogSession.h — a family holder's document served over real TCP whose engine objects get
// idle nodes, with the node records that the served edits queue read back from the child-record log.
#pragma once

#include "engine/model/tests/ChildRecordLog.h"
#include "engine/model/tests/FamilySession.h"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace kst::model_test {

class NodeLogSessionTest : protected NodeLogScope, public FamilySessionTest {
protected:
    NodeLogSessionTest(NewDocument newDocument, std::int32_t holderId) : FamilySessionTest(newDocument, holderId)
    {
        core::installNodeFactory("kestrel_core.engine_object", &newIdleNode);
    }
    ~NodeLogSessionTest() override { core::installNodeFactory("kestrel_core.engine_object", nullptr); }

    /// The nodes of the objects ids, as their holders' nodes would make them from the model.
    void createNodes(std::initializer_list<std::int32_t> ids)
    {
        mSession.onDocumentThread([&] {
            for (const std::int32_t id : ids) {
                object<core::EngineObject>(id).createNode<core::EngineObjectNode>();
            }
        });
    }
    /// Sends record, serves it and returns what it queued: the log's child-list lines and announcements, then each
    /// message.
    std::vector<std::string> served(orrery::core::ModelObject& record)
    {
        mSession.onDocumentThread([&] { mLog.clear(); });
        sendAndServe(record);
        std::vector<std::string> lines;
        mSession.onDocumentThread([&] { lines = mLog.linesAndMessages(); });
        return lines;
    }
    /// As served, with the list edits of the object listener logged too, and the node records then applied to the
    /// nodes as the audio thread would.
    std::vector<std::string> servedTo(std::int32_t listener, orrery::core::ModelObject& record)
    {
        mSession.onDocumentThread([&] {
            mLog.clear();
            object(listener).addModelChangeListener(&mLog);
        });
        sendAndServe(record);
        std::vector<std::string> lines;
        mSession.onDocumentThread([&] {
            object(listener).removeModelChangeListener(&mLog);
            lines = mLog.linesAndMessages();
            for (const node_test::RecordingNodeManager::Record& edit : mLog.records) {
                node_test::applyAsAudioThread(edit);
            }
        });
        return lines;
    }
};

} // namespace kst::model_test
