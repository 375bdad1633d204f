/*
 * Runs a node's children once per block and keeps their owner links in step with the child lists.
 * An edit goes through addChildNode, removeChildNode or clearChildNodes, which set or clear owners
 * and then call the matching do-hook, where a subclass changes its container. Processing enters at
 * processChildren and either walks the containers directly or collects a flat list, runs it, and
 * walks again for what did not fit. All the walks rely on getChildContainer.
 */
#include "engine/node/ComponentNodeWithChildren.h"

#include "engine/node/ParallelComponentExecutor.h"

#include "engine/graph/Engine.h"

#include "base/core/Assert.h"

namespace kst::core {

void ComponentNodeWithChildren::doAddChildNode(std::uint32_t, EngineObjectNode*, std::size_t)
{
    BASE_ASSERT(false, "The node has no child lists");
}

void ComponentNodeWithChildren::doRemoveChildNode(std::uint32_t, EngineObjectNode*, std::size_t)
{
    BASE_ASSERT(false, "The node has no child lists");
}

void ComponentNodeWithChildren::doClearChildNodes(std::uint32_t)
{
    BASE_ASSERT(false, "The node has no child lists");
}

namespace {

// The null test matters for the container walk, which passes on every child; the flat list has
// already left out children without a process function.
void runProcessFunc(const EngineObjectNode& node, const engine::Context* context)
{
    const engine::ProcessableAndProcessFunc& function = node.getProcessFunc();
    if (!function.isNull()) {
        function(context);
    }
}

/// The pool that runs flat lists, or null when they run on the processing thread. A list reached from a task
/// of a pool runs on the thread running that task: waiting there for the pool to become idle would wait for that
/// very task.
base::core::ThreadPool* parallelPool() noexcept
{
    if (base::core::ThreadPool::isRunningTask()) {
        return nullptr;
    }
    // No current engine, a switched-off parallel setting or an engine without an audio pool all
    // give null, which runEntries takes as "run here, in order".
    const engine::Engine* engine = engine::Engine::getCurrent();
    return engine != nullptr && engine->isParallelProcessing() ? engine->getAudioPool() : nullptr;
}

} // namespace

// Recursion flattens nested list nodes depth first. For children A, L and B, where L is a list
// node holding X and Y, the list becomes A, X, Y, B.
void ComponentNodeWithChildren::collectProcessingEntries(const engine::Context* context, ProcessingList& list)
{
    // The walk stops at the first null container, so a subclass must number its containers without
    // gaps; one behind a gap would never be reached.
    for (std::uint32_t index = 0; const NodeChildContainerBase* container = getChildContainer(index); ++index) {
        for (EngineObjectNode* child : *container) {
            // Tested before the nested case, so a list node without a process function drops out
            // together with its whole subtree.
            if (child->getProcessFunc().isNull()) {
                continue;
            }
            ComponentNode* component = child->asComponentNode();
            if (component != nullptr && component->hasChildNodes()) {
                // The cast is unchecked: a class that returns true from hasChildNodes must derive
                // from ComponentNodeWithChildren.
                auto* parent = static_cast<ComponentNodeWithChildren*>(component);
                if (parent->processesChildrenAsList()) {
                    if (parent->shouldProcessChildren()) {
                        parent->collectProcessingEntries(context, list);
                    }
                    // The nested node itself is never appended, even when it declines to process;
                    // its own process function would run the children a second time.
                    continue;
                }
            }
            list.append(child, context);
        }
    }
}

void ComponentNodeWithChildren::forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept
{
    for (std::uint32_t index = 0; const NodeChildContainerBase* container = getChildContainer(index); ++index) {
        if (container->ownsNodes()) {
            visitEach(*container, visit);
        }
    }
}

void ComponentNodeWithChildren::refresh()
{
    updateVoiceCount();
    if (processesChildrenAsList()) {
        // Room is made here, while the node is being built, because the list is filled on the
        // audio thread.
        mProcessingList.reserve();
    }
}

engine::ProcessableAndProcessFunc ComponentNodeWithChildren::chooseProcessFunc(engine::ProcessableOptions*)
{
    return engine::ProcessableAndProcessFunc::of(this, &ComponentNodeWithChildren::processChildren);
}

void ComponentNodeWithChildren::printTree(int level) const
{
    EngineObjectNode::printTree(level);
    for (std::uint32_t index = 0; const NodeChildContainerBase* container = getChildContainer(index); ++index) {
        container->printTree(level + 1);
    }
}

void ComponentNodeWithChildren::addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    if (isParentOfChildList(childList)) {
        // Setting the owner chooses and caches the child's process function; the owner is not asked to update.
        child->setOwner(this);
    }
    doAddChildNode(childList, child, index);
}

void ComponentNodeWithChildren::removeChildNode(std::uint32_t childList, EngineObjectNode* child,
                                                std::size_t index)
{
    if (isParentOfChildList(childList)) {
        child->setOwner(nullptr);
    }
    doRemoveChildNode(childList, child, index);
}

void ComponentNodeWithChildren::clearChildNodes(std::uint32_t childList)
{
    // Owners are cleared before the hook runs, since afterwards the container may no longer list
    // the children.
    if (const NodeChildContainerBase* container = getChildContainer(childList)) {
        for (EngineObjectNode* child : *container) {
            child->setOwner(nullptr);
        }
    }
    doClearChildNodes(childList);
}

void ComponentNodeWithChildren::processChildren(const engine::Context* context)
{
    if (processesChildrenAsList()) {
        processList(context);
    } else {
        processContainers(context);
    }
}

void ComponentNodeWithChildren::processContainers(const engine::Context* context)
{
    for (std::uint32_t index = 0; const NodeChildContainerBase* container = getChildContainer(index); ++index) {
        for (const EngineObjectNode* child : *container) {
            runProcessFunc(*child, context);
        }
    }
}

void ComponentNodeWithChildren::processList(const engine::Context* context)
{
    // The list is a member reused for each block, so the previous block's entries have to go
    // first.
    mProcessingList.clear();
    collectProcessingEntries(context, mProcessingList);
    runEntries();
    // With 1,030 entries collected, 1,024 run in runEntries, 6 are added to the counter, and the
    // second walk deals with those 6. The walk must come after runEntries so that the late entries
    // follow the ones that fitted.
    if (const std::size_t overflow = mProcessingList.getOverflowCount(); overflow != 0) {
        mOverflowedEntries.fetch_add(overflow, std::memory_order_relaxed);
        mProcessingList.beginOverflowWalk();
        collectProcessingEntries(context, mProcessingList);
    }
}

void ComponentNodeWithChildren::runEntries()
{
    // One entry or none gains nothing on the pool, and waking it and waiting for it costs tens of µs.
    base::core::ThreadPool* pool = mProcessingList.size() > 1 ? parallelPool() : nullptr;
    if (pool == nullptr) {
        for (const ProcessingEntry& entry : mProcessingList) {
            runProcessFunc(*entry.node, entry.context);
        }
        return;
    }
    ParallelComponentExecutor executor(*pool);
    for (const ProcessingEntry& entry : mProcessingList) {
        executor.push(entry.node, entry.context);
    }
    executor.run();
}

} // namespace kst::core
