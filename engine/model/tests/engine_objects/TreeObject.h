// engine/model/tests/engine_objects/TreeObject.h — an engine object with a list of its own kind. Its list edits
// queue the matching edits of its node's child list, in the order the graph needs them: an insert after the
// model's, a removal or clearing before it. Each object has an id, which its node copies; the tree log counts
// its deletion (and one that came before its node, or an ancestor's, was released) and the messages that
// reached it while it, or an owner, awaited deletion.
#pragma once

#include "engine/model/tests/engine_objects/TreeNode.h"
#include "engine/model/tests/engine_objects/TreeObjectBase.h"

#include "engine/node/NodeManager.h"

#include <cstddef>
#include <cstdint>

namespace kst::model_test {

class TreeObject final : public TreeObjectBase {
public:
    explicit TreeObject(orrery::core::ClassDefinition& type) : TreeObjectBase(type), mId(sNextId++) {}
    ~TreeObject() override
    {
        if (treeLog == nullptr) {
            return;
        }
        TreeLog::count(treeLog->objectDeletions, mId);
        if (getNode() != nullptr && !releasedWithAncestor(getNode())) {
            ++treeLog->objectsDeletedBeforeRelease;
        }
    }

    std::uint32_t getId() const noexcept { return mId; }
    TreeNode* getTreeNode() const noexcept { return static_cast<TreeNode*>(getNode()); }
    TreeObject* getChild(std::size_t index) const { return static_cast<TreeObject*>(getChildrenItem(index)); }

    int getNodesMade() const noexcept { return mNodesMade; }
    int getNodeAnnouncements() const noexcept { return mNodeAnnouncements; }

    core::EngineObjectNode* instantiateNode() override
    {
        ++mNodesMade;
        return new TreeNode(this, mId);
    }
    /// Builds the nodes of the children there already are.
    void onNodeCreated(core::EngineObjectNode* node) override
    {
        ++mNodeAnnouncements;
        for (std::size_t index = 0; index < getChildrenCount(); ++index) {
            static_cast<TreeNode*>(node)->adopt(getChild(index)->createNode<TreeNode>());
        }
    }
    void handleNodeMessage(std::uint32_t, engine::Arguments*) override
    {
        if (treeLog == nullptr) {
            return;
        }
        ++treeLog->messagesDelivered;
        core::NodeManager* manager = core::NodeManager::running();
        if (manager != nullptr && manager->isPendingDeletion(this)) {
            ++treeLog->messagesToPendingObjects;
        }
    }

    void insertIntoChildren(orrery::core::ModelObject* item, std::size_t index) override
    {
        TreeObjectBase::insertIntoChildren(item, index);
        core::NodeManager* manager = core::NodeManager::current();
        if (getNode() != nullptr && manager != nullptr) {
            TreeNode* child = static_cast<TreeObject*>(item)->createNode<TreeNode>();
            child->initialize();
            manager->queueAddChildNode(getNode(), TreeNode::CHILDREN, child, index);
        }
    }
    void removeFromChildren(orrery::core::ModelObject* item, std::size_t index, bool deleted) override
    {
        core::NodeManager* manager = core::NodeManager::current();
        core::EngineObjectNode* child = static_cast<TreeObject*>(item)->getNode();
        if (getNode() != nullptr && child != nullptr && manager != nullptr) {
            manager->queueRemoveChildNode(getNode(), TreeNode::CHILDREN, child, index);
        }
        TreeObjectBase::removeFromChildren(item, index, deleted);
    }
    void removeAllChildren() override
    {
        core::NodeManager* manager = core::NodeManager::current();
        if (getNode() != nullptr && manager != nullptr) {
            manager->queueClearChildNodes(getNode(), TreeNode::CHILDREN);
        }
        TreeObjectBase::removeAllChildren();
    }

private:
    static bool releasedWithAncestor(const core::EngineObjectNode* node)
    {
        for (; node != nullptr; node = node->getOwnerNode()) {
            if (static_cast<const TreeNode*>(node)->isReleased()) {
                return true;
            }
        }
        return false;
    }

    // Objects are made on the document thread.
    static inline std::uint32_t sNextId = 0;
    const std::uint32_t mId;
    int mNodesMade = 0;
    int mNodeAnnouncements = 0;
};

} // namespace kst::model_test
