// engine/node/NodeManager.h — what the document thread asks of the graph: edits of node child lists, node
// deletions and messages to nodes, queued in the current edit batch and applied on the audio thread between
// chunks. An object-manager action makes its project's manager the current one while it runs; code that
// changes documents reaches the manager only through `current`, so a change made outside any action has no
// batch to go to.
//
// Document thread only; nothing here locks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace engine {
class Arguments;
}

namespace kst::core {

class EngineObjectNode;

class NodeManager {
public:
    virtual ~NodeManager() = default;

    /// Queues the insertion of child into parent's child list childList before index.
    virtual void queueAddChildNode(EngineObjectNode* parent, std::int32_t childList, EngineObjectNode* child,
                                   std::size_t index) = 0;
    /// Queues the removal of child, at index of parent's child list childList.
    virtual void queueRemoveChildNode(EngineObjectNode* parent, std::int32_t childList, EngineObjectNode* child,
                                      std::size_t index) = 0;
    /// Queues the emptying of parent's child list childList.
    virtual void queueClearChildNodes(EngineObjectNode* parent, std::int32_t childList) = 0;
    /// Queues the deletion of node once the audio thread has let go of it.
    virtual void queueDeleteNode(EngineObjectNode* node) = 0;
    /// Queues message messageId for node; the manager owns arguments (which may be null) from the call on.
    virtual void sendMessageToNode(EngineObjectNode* node, std::uint32_t messageId, engine::Arguments* arguments) = 0;

    /// The manager of the action running on the document thread; null outside actions.
    static NodeManager* current() noexcept { return sCurrent; }

    /// Makes a manager current for its lifetime and restores the previous one after; an action opens one.
    class CurrentScope {
    public:
        explicit CurrentScope(NodeManager* manager) noexcept : mPrevious(sCurrent) { sCurrent = manager; }
        ~CurrentScope() { sCurrent = mPrevious; }
        CurrentScope(const CurrentScope&) = delete;
        CurrentScope& operator=(const CurrentScope&) = delete;

    private:
        NodeManager* mPrevious;
    };

    /// Hands a message to the current manager. Without a node or outside any action there is no batch for it:
    /// the record is freed (its counted references released) and the message dropped; a message outside an
    /// action is reported, as it means a change was made where no edit can reach the graph.
    static void sendToCurrent(EngineObjectNode* node, std::uint32_t messageId, engine::Arguments* arguments);

private:
    // Document thread only, like every document object.
    static inline NodeManager* sCurrent = nullptr;
};

} // namespace kst::core
