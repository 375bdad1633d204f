// engine/model/tests/ChildRecordLog.h — a node manager and model listener that logs, as lines in the order in
// which they happen, the child-list records that list edits queue and the model's announcements of the edits, with
// the messages sent written out after them.
#pragma once

#include "engine/model/core/EngineObject.h"

#include "engine/sequencer/PlaybackEvents.h"

#include "engine/graph/Arguments.h"

#include "engine/node/tests/RecordingNodeManager.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ModelChangeListener.h"
#include "orrery/core/ModelObject.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {

inline std::string idOf(const orrery::core::ModelObject& object)
{
    return "#" + std::to_string(object.getObjectId());
}

/// The child records and the announcements of the lists listened to, as lines in the order in which they happen:
/// "add <list> <index> #<id of the node's object>", "added #<id>", and so on.
class ChildRecordLog final : public node_test::RecordingNodeManager, public orrery::core::ModelChangeListener {
public:
    void queueAddChildNode(core::EngineObjectNode* parent, std::uint32_t childList, core::EngineObjectNode* child,
                           std::size_t index) override
    {
        lines.push_back("add " + std::to_string(childList) + " " + std::to_string(index) + " " + nodeId(child));
        RecordingNodeManager::queueAddChildNode(parent, childList, child, index);
    }
    void queueRemoveChildNode(core::EngineObjectNode* parent, std::uint32_t childList, core::EngineObjectNode* child,
                              std::size_t index) override
    {
        lines.push_back("remove " + std::to_string(childList) + " " + std::to_string(index) + " " + nodeId(child));
        RecordingNodeManager::queueRemoveChildNode(parent, childList, child, index);
    }
    void queueClearChildNodes(core::EngineObjectNode* parent, std::uint32_t childList) override
    {
        lines.push_back("clear " + std::to_string(childList));
        RecordingNodeManager::queueClearChildNodes(parent, childList);
    }

    void relationshipValueReplaced(orrery::core::Relationship&, orrery::core::ModelObject*, bool) override {}
    void childAdded(orrery::core::Relationship&, orrery::core::ModelObject* child) override
    {
        lines.push_back("added " + idOf(*child));
    }
    void itemRemoved(orrery::core::Relationship&, orrery::core::ModelObject* item, std::size_t, bool) override
    {
        lines.push_back("removed " + idOf(*item));
    }
    void allItemsRemoved(orrery::core::Relationship&) override { lines.push_back("emptied"); }

    /// Forgets the lines and the records.
    void clear()
    {
        lines.clear();
        records.clear();
    }
    /// The lines, then "message <id> <value>..." for each message recorded, each value written as its tag says.
    std::vector<std::string> linesAndMessages() const
    {
        std::vector<std::string> all = lines;
        for (const auto& sent : records) {
            if (sent.kind == Kind::MESSAGE) {
                all.push_back(describe(sent.messageId, sent.arguments.get()));
            }
        }
        return all;
    }
    /// "message <id>" and each value of arguments (none: a message without a record); a node as "node #<id of its
    /// object>" or "null", after "pointer" for one sent as an untyped pointer.
    static std::string describe(std::uint32_t messageId, const engine::Arguments* arguments)
    {
        std::string line = "message " + std::to_string(messageId);
        // Its pointer is a list of playback events, no node.
        if (const auto* playback = dynamic_cast<const core::PlaybackEventsMessage*>(arguments)) {
            const core::PlaybackEventList* list = playback->getList();
            return line + " events " + (list != nullptr ? std::to_string(list->getEvents().size()) : "none");
        }
        for (std::int32_t index = 0; arguments != nullptr && index < arguments->getCount(); ++index) {
            switch (arguments->getTag(index)) {
            case engine::Arguments::BOOL: line += arguments->getBool(index) ? " true" : " false"; break;
            case engine::Arguments::INT32: line += " " + std::to_string(arguments->getInt32(index)); break;
            case engine::Arguments::DOUBLE: line += " " + std::to_string(arguments->getDouble(index)); break;
            case engine::Arguments::BEAT_TIME:
                line += " beats " + std::to_string(arguments->getBeatTime(index).getRaw());
                break;
            case engine::Arguments::ENGINE_OBJECT:
                line += " " + nodeText(static_cast<core::EngineObjectNode*>(arguments->getEngineObject(index)));
                break;
            case engine::Arguments::POINTER:
                line += " pointer " + nodeText(static_cast<core::EngineObjectNode*>(arguments->getPointer(index)));
                break;
            default: line += " tag " + std::to_string(arguments->getTag(index)); break;
            }
        }
        return line;
    }

    std::vector<std::string> lines;

private:
    static std::string nodeId(core::EngineObjectNode* node)
    {
        return node && node->getObject() ? idOf(node->getObject()->getModelObject()) : "#none";
    }
    static std::string nodeText(core::EngineObjectNode* node) { return node ? "node " + nodeId(node) : "null"; }
};

/// The log as the node manager of a test's actions, and of the objects that hand it their nodes when they go: a
/// base of the fixture before its session, so that it and its scope outlive the session.
struct NodeLogScope {
    const node_test::NodeEditsEnabled mEdits;
    ChildRecordLog mLog;
    const core::NodeManager::CurrentScope mAction{&mLog};
};

/// A node message as a line: its id, then each argument ("2 0.250000 false", "5 7", "9 nan", "0 1 60 0.500000f").
inline std::string messageLine(const node_test::RecordingNodeManager::Record& record)
{
    std::string line = std::to_string(record.messageId);
    const engine::Arguments* arguments = record.arguments.get();
    for (std::int32_t index = 0; arguments != nullptr && index < arguments->getCount(); ++index) {
        switch (arguments->getTag(index)) {
        case engine::Arguments::INT32:
            line += " " + std::to_string(arguments->getInt32(index));
            break;
        case engine::Arguments::BOOL:
            line += arguments->getBool(index) ? " true" : " false";
            break;
        case engine::Arguments::FLOAT:
            // Marked, so that a float is told from a double.
            line += " " + std::to_string(arguments->getFloat(index)) + "f";
            break;
        case engine::Arguments::DOUBLE: {
            const double value = arguments->getDouble(index);
            line += std::isnan(value) ? " nan" : " " + std::to_string(value);
            break;
        }
        default:
            line += " ?";
        }
    }
    return line;
}

/// The lines of the messages that manager recorded, in order; every record is dropped.
inline std::vector<std::string> takeMessageLines(node_test::RecordingNodeManager& manager)
{
    std::vector<std::string> lines;
    for (const auto& record : manager.records) {
        if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE) {
            lines.push_back(messageLine(record));
        }
    }
    manager.records.clear();
    return lines;
}

/// A node that does nothing, for the node factory of every engine object.
inline core::EngineObjectNode* newIdleNode(core::EngineObject& object)
{
    return new node_test::IdleNode(&object);
}

} // namespace kst::model_test
