// engine/node/tests/RecordingNodeManager.h — a node manager that keeps what the document thread queues, in
// order, for tests to read; it owns the message records it is handed, and a node that does nothing.
#pragma once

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
        std::int32_t childList;
        std::size_t index;
        std::uint32_t messageId;
        std::unique_ptr<engine::Arguments> arguments;
    };

    void queueAddChildNode(core::EngineObjectNode* parent, std::int32_t childList, core::EngineObjectNode* child,
                           std::size_t index) override
    {
        add({Kind::ADD_CHILD, parent, child, childList, index, 0, nullptr});
    }
    void queueRemoveChildNode(core::EngineObjectNode* parent, std::int32_t childList, core::EngineObjectNode* child,
                              std::size_t index) override
    {
        add({Kind::REMOVE_CHILD, parent, child, childList, index, 0, nullptr});
    }
    void queueClearChildNodes(core::EngineObjectNode* parent, std::int32_t childList) override
    {
        add({Kind::CLEAR_CHILDREN, parent, nullptr, childList, 0, 0, nullptr});
    }
    void queueDeleteNode(core::EngineObjectNode* node) override
    {
        add({Kind::DELETE_NODE, node, nullptr, -1, 0, 0, nullptr});
        deleted.emplace_back(node);
    }
    void sendMessageToNode(core::EngineObjectNode* node, std::uint32_t messageId,
                           engine::Arguments* arguments) override
    {
        add({Kind::MESSAGE, node, nullptr, -1, 0, messageId, std::unique_ptr<engine::Arguments>(arguments)});
    }

    std::vector<Record> records;
    void add(Record record) { records.push_back(std::move(record)); }

    /// Nodes handed over for deletion; the audio thread would free them, here the manager does.
    std::vector<std::unique_ptr<core::EngineObjectNode>> deleted;
};

/// A node that processes nothing.
class IdleNode : public core::EngineObjectNode {
public:
    void prepareBlock() override {}
    };

} // namespace kst::node_test
