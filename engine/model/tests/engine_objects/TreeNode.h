// engine/model/tests/engine_objects/TreeNode.h — the node of a tree object: one owning child list, a copy of its
// object's id so that the audio side never reads the object, and what tests check: the messages it received in
// order, whether it was released, and, through the tree log, how often each node and object was deleted.
#pragma once

#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeChildContainer.h"

#include "engine/graph/Arguments.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kst::model_test {

/// What tree objects and nodes report while a test runs; document thread only.
struct TreeLog {
    std::vector<int> objectDeletions;   // by id
    std::vector<int> nodeDeletions;     // by id
    int objectsDeletedBeforeRelease = 0;
    int messagesToPendingObjects = 0;
    int messagesDelivered = 0;
    int messagesOutOfOrder = 0;   // summed from the nodes as they go

    static void count(std::vector<int>& counts, std::uint32_t id)
    {
        if (counts.size() <= id) {
            counts.resize(id + 1);
        }
        ++counts[id];
    }
};

/// Null while no test logs.
inline TreeLog* treeLog = nullptr;

class TreeNode final : public core::EngineObjectNode {
public:
    static constexpr std::uint32_t CHILDREN = 0;
    /// Reserved, so that inserting children never grows the list on the audio thread.
    static constexpr std::size_t MAX_CHILDREN = 16;
    /// Carries the sender's sequence number for the node (int32); numbers must arrive in order.
    static constexpr std::uint32_t SEQUENCED_MESSAGE = 1;

    TreeNode(core::EngineObjectInterface* object, std::uint32_t id) : EngineObjectNode(object), mId(id)
    {
        mChildren.reserve(MAX_CHILDREN);
    }
    ~TreeNode() override
    {
        if (treeLog != nullptr) {
            TreeLog::count(treeLog->nodeDeletions, mId);
            treeLog->messagesOutOfOrder += mMessagesOutOfOrder;
        }
    }

    /// A child made while the node is built from the model, before it is in the graph.
    void adopt(TreeNode* child)
    {
        mChildren.insert(child, mChildren.size());
        child->setOwner(this);
    }

    void addChildNode(std::uint32_t childList, core::EngineObjectNode* child, std::size_t index) override
    {
        if (childList == CHILDREN && mChildren.insert(child, index)) {
            child->setOwner(this);
        }
    }
    void removeChildNode(std::uint32_t childList, core::EngineObjectNode* child, std::size_t index) override
    {
        if (childList == CHILDREN && mChildren.remove(child, index)) {
            child->setOwner(nullptr);
        }
    }
    void clearChildNodes(std::uint32_t childList) override
    {
        if (childList != CHILDREN) {
            return;
        }
        for (core::EngineObjectNode* child : mChildren) {
            child->setOwner(nullptr);
        }
        mChildren.clear();
    }
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override
    {
        ++mMessages;
        if (messageId != SEQUENCED_MESSAGE || arguments == nullptr || arguments->getInt32(0) != mLastSequence + 1) {
            ++mMessagesOutOfOrder;
            return;
        }
        mLastSequence = arguments->getInt32(0);
    }
    void refresh() override { ++mRefreshes; }
    void prepareForDelete() override { mReleased.store(true, std::memory_order_relaxed); }
    void printTree(int level) const override
    {
        EngineObjectNode::printTree(level);
        mChildren.printTree(level + 1);
    }

    /// Appends the subtree, in preorder, as id and child count per node; never grows out past the capacity.
    void describe(std::vector<std::uint32_t>& out) const
    {
        if (out.size() + 2 > out.capacity()) {
            return;
        }
        out.push_back(mId);
        out.push_back(static_cast<std::uint32_t>(mChildren.size()));
        for (const core::EngineObjectNode* child : mChildren) {
            static_cast<const TreeNode*>(child)->describe(out);
        }
    }

    std::uint32_t getId() const noexcept { return mId; }
    const core::NodeChildContainer<TreeNode>& getChildren() const noexcept { return mChildren; }
    int getRefreshes() const noexcept { return mRefreshes; }
    int getMessages() const noexcept { return mMessages; }
    int getMessagesOutOfOrder() const noexcept { return mMessagesOutOfOrder; }
    /// Read after the audio thread handed the node back (the released ring orders it).
    bool isReleased() const noexcept { return mReleased.load(std::memory_order_relaxed); }

private:
    const std::uint32_t mId;
    core::NodeChildContainer<TreeNode> mChildren;
    int mRefreshes = 0;            // document thread, before the graph
    int mMessages = 0;             // audio thread
    int mMessagesOutOfOrder = 0;   // audio thread
    std::int32_t mLastSequence = 0;
    std::atomic<bool> mReleased{false};
};

} // namespace kst::model_test
