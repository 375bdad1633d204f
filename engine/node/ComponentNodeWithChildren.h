// engine/node/ComponentNodeWithChildren.h — the node of a component that holds other nodes in numbered child
// lists (track groups, tracks, device chains, the project root): it keeps its children's owner links right and
// processes them, either list by list in order or, for the classes that ask for it, as one flat list collected
// depth first through nested lists, which the engine's parallel switch runs on the "audio" pool.
//
// A flat list reached from a task of a pool (a list node below a node that runs its own lists) runs on that
// task's worker, one entry after another. The flat list holds 1,024 entries. A pass that collects more runs the entries that did not fit one after
// another after the pass, in collected order, and counts them; nothing allocates and nothing is overrun.
#pragma once

#include "engine/node/ComponentNode.h"
#include "engine/node/NodeChildContainer.h"
#include "engine/node/ProcessingList.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kst::core {

class ComponentNodeWithChildren : public ComponentNode {
public:
    bool hasChildNodes() const override { return true; }

    /// Appends the children that have a process function, container by container in order; a child that
    /// processes its own children as a list adds its entries in its place, or nothing when it should not
    /// process them now.
    virtual void collectProcessingEntries(const engine::Context* context, ProcessingList& list);
    /// Asked when the node is flattened into its parent's list.
    virtual bool shouldProcessChildren() const { return true; }
    /// A class constant: whether the children run as one flat list.
    virtual bool processesChildrenAsList() const { return false; }
    /// The child containers by index 0, 1, 2, ...; null after the last.
    virtual const NodeChildContainerBase* getChildContainer(std::uint32_t) const { return nullptr; }
    /// Whether the node becomes the owner of the children of the list.
    virtual bool isParentOfChildList(std::uint32_t) const { return true; }

    /// The voice count, then room for the flat list when the class processes its children as one.
    void refresh() override;
    /// Always processChildren.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// The node's own line, then the children of every container one level deeper.
    void printTree(int level) const override;
    void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    /// Clears the owner of every child the list's container holds, whoever owns the list.
    void clearChildNodes(std::uint32_t childList) override;

    /// The process function: the children's process functions, on the audio thread.
    void processChildren(const engine::Context* context);

    /// Entries that ran after their pass because the flat list was full. Thread-safe: yes.
    std::uint64_t getOverflowedEntryCount() const noexcept
    {
        return mOverflowedEntries.load(std::memory_order_relaxed);
    }

protected:
    explicit ComponentNodeWithChildren(EngineObjectInterface* object = nullptr) noexcept : ComponentNode(object) {}

    /// The children of every child container that owns its nodes (getChildContainer): they go with the node.
    void forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept override;

    // A node whose children are fixed for its life (it runs them through collectProcessingEntries) keeps no
    // child lists, and an edit of one is a programming error: an assertion, then nothing.
    virtual void doAddChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index);
    virtual void doRemoveChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index);
    virtual void doClearChildNodes(std::uint32_t childList);

private:
    void processContainers(const engine::Context* context);
    void processList(const engine::Context* context);
    /// Runs the entries the list holds, on the pool when the engine's switch says so.
    void runEntries();

    ProcessingList mProcessingList;
    // Written by the audio thread, read by anyone; a statistic that orders nothing.
    std::atomic<std::uint64_t> mOverflowedEntries{0};
};

} // namespace kst::core
