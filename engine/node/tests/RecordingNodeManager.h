// engine/node/tests/RecordingNodeManager.h — a node manager that keeps what the document thread queues, in
// order, for tests to read, instead of batching it for an audio thread; it owns the message records it is
// handed, and deletes the objects and nodes handed over for deletion when it goes, each object before its node.
// Also a node that does nothing.
#pragma once

#include "engine/node/EngineObjectInterface.h"
#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeManager.h"

#include "engine/graph/Arguments.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kst::node_test {

class RecordingNodeManager : public core::NodeManager {
public:
    enum class Kind { ADD_CHILD, REMOVE_CHILD, CLEAR_CHILDREN, DELETE_NODE, MESSAGE };

    struct Record {
        Kind kind;
        core::EngineObjectNode* node;   // the parent for child-list edits
        core::EngineObjectNode* child;
        std::uint32_t childList;
        std::size_t index;
        std::uint32_t messageId;
        std::unique_ptr<engine::Arguments> arguments;
    };

    ~RecordingNodeManager() override { deleteReleased(); }

    /// What the tick after the audio thread's release does: the objects and nodes handed over for deletion go.
    /// Deleting an object deletes what it owns, whose nodes come back here as the engine's manager would take
    /// them: so this manager is current while it deletes, and deletes in rounds until nothing is left.
    void deleteReleased()
    {
        const core::NodeManager::CurrentScope scope{this};
        while (!deleted.empty()) {
            const auto round = std::move(deleted);
            deleted.clear();
            for (const auto& [object, node] : round) {
                if (object != nullptr) {
                    object->deleteAfterNodeRelease();
                }
                delete node;
            }
        }
    }

    void queueAddChildNode(core::EngineObjectNode* parent, std::uint32_t childList, core::EngineObjectNode* child,
                           std::size_t index) override
    {
        add({Kind::ADD_CHILD, parent, child, childList, index, 0, nullptr});
    }
    void queueRemoveChildNode(core::EngineObjectNode* parent, std::uint32_t childList, core::EngineObjectNode* child,
                              std::size_t index) override
    {
        add({Kind::REMOVE_CHILD, parent, child, childList, index, 0, nullptr});
    }
    void queueClearChildNodes(core::EngineObjectNode* parent, std::uint32_t childList) override
    {
        add({Kind::CLEAR_CHILDREN, parent, nullptr, childList, 0, 0, nullptr});
    }
    void queueDeleteNode(core::EngineObjectInterface* object, core::EngineObjectNode* node) override
    {
        add({Kind::DELETE_NODE, node, nullptr, 0, 0, 0, nullptr});
        // As the engine's manager marks it: a holder of the node leaves it to this record.
        node->setDeletionQueued();
        deleted.emplace_back(object, node);
    }
    void sendMessageToNode(core::EngineObjectNode* node, std::uint32_t messageId,
                           engine::Arguments* arguments) override
    {
        add({Kind::MESSAGE, node, nullptr, 0, 0, messageId, std::unique_ptr<engine::Arguments>(arguments)});
    }

    std::vector<Record> records;
    void add(Record record) { records.push_back(std::move(record)); }

    /// Objects and nodes handed over for deletion; the tick after the audio thread's release would delete them,
    /// here the manager's destruction does.
    std::vector<std::pair<core::EngineObjectInterface*, core::EngineObjectNode*>> deleted;
};

/// Applies a record to its node as the audio thread would: the child-list edit, the message, or the preparation
/// for deletion.
inline void applyAsAudioThread(const RecordingNodeManager::Record& edit)
{
    switch (edit.kind) {
    case RecordingNodeManager::Kind::ADD_CHILD: edit.node->addChildNode(edit.childList, edit.child, edit.index); break;
    case RecordingNodeManager::Kind::REMOVE_CHILD:
        edit.node->removeChildNode(edit.childList, edit.child, edit.index);
        break;
    case RecordingNodeManager::Kind::CLEAR_CHILDREN: edit.node->clearChildNodes(edit.childList); break;
    case RecordingNodeManager::Kind::MESSAGE: edit.node->handleMessage(edit.messageId, edit.arguments.get()); break;
    case RecordingNodeManager::Kind::DELETE_NODE: edit.node->prepareForDeleteWithHeldNodes(); break;
    }
}

/// Node edits enabled for the scope's lifetime, as once the first project engine is built.
class NodeEditsEnabled {
public:
    NodeEditsEnabled() noexcept { core::NodeManager::setNodeEditsEnabled(true); }
    ~NodeEditsEnabled() { core::NodeManager::setNodeEditsEnabled(false); }
    NodeEditsEnabled(const NodeEditsEnabled&) = delete;
    NodeEditsEnabled& operator=(const NodeEditsEnabled&) = delete;
};

/// A node that processes nothing.
class IdleNode : public core::EngineObjectNode {
public:
    explicit IdleNode(core::EngineObjectInterface* object = nullptr) noexcept : EngineObjectNode(object) {}
};

} // namespace kst::node_test
