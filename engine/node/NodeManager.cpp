#include "engine/node/NodeManager.h"

#include "engine/node/AlignedAllocation.h"
#include "engine/node/EngineObjectInterface.h"
#include "engine/node/NodeChildContainer.h"
#include "engine/node/PerChildStorage.h"
#include "engine/node/RetiredProcessors.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/ModelObject.h"

#include "base/core/Assert.h"
#include "base/core/FixedBlockPool.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace kst::core {

namespace {

NodeManager::Batch* newBatch()
{
    auto* batch = static_cast<NodeManager::Batch*>(base::core::poolAllocate(sizeof(NodeManager::Batch)));
    *batch = {nullptr, 0, 0};
    return batch;
}

void append(NodeManager::Batch& batch, NodeManager::Edit* edit)
{
    if (batch.count == batch.capacity) {
        const std::uint32_t capacity = batch.capacity == 0 ? 16 : batch.capacity * 2;
        void* edits = std::realloc(batch.edits, capacity * sizeof(NodeManager::Edit*));
        if (edits == nullptr) {
            throw std::bad_alloc();
        }
        batch.edits = static_cast<NodeManager::Edit**>(edits);
        batch.capacity = capacity;
    }
    batch.edits[batch.count++] = edit;
}

} // namespace

void* NodeManager::operator new(std::size_t size)
{
    return allocateAligned64(size);
}

void NodeManager::operator delete(void* block) noexcept
{
    std::free(block);
}

NodeManager::NodeManager(KestrelEngine* engine, EngineDocumentObjectManager* objectManager)
    : mEngine(engine), mObjectManager(objectManager)
{
    mPendingDeletion.reserve(PENDING_DELETION_RESERVE);
}

NodeManager::~NodeManager()
{
    NodeManager* self = this;
    sCurrent.compare_exchange_strong(self, nullptr);
    self = this;
    sRunning.compare_exchange_strong(self, nullptr);
    if (mCurrentBatch != nullptr) {
        freeBatch(mCurrentBatch);
    }
    void* pointer = nullptr;
    while (mPublishedBatches.tryPop(pointer)) {
        freeBatch(static_cast<Batch*>(pointer));
    }
    freeAppliedBatches();
    void* queued = nullptr;
    while (mComponentMessages.tryPop(queued)) {
        auto* message = static_cast<ComponentMessage*>(queued);
        delete message->arguments;
        base::core::poolFree(sizeof(ComponentMessage), message);
    }
}

const void* NodeManager::pendingKey(EngineObjectInterface* object, const EngineObjectNode* node) noexcept
{
    return object != nullptr ? static_cast<const void*>(&object->getModelObject()) : node;
}

NodeManager* NodeManager::current() noexcept
{
    return sNodeEditsEnabled.load() ? sCurrent.load() : nullptr;
}

void NodeManager::beginBatch()
{
    Batch* const dropped = std::exchange(mCurrentBatch, nullptr);
    mCurrentBatch = newBatch();
    ++mBatchSerial;
    if (dropped == nullptr) {
        return;
    }
    // A delete record's object is pending until its node is released: dropped, the record would keep it pending
    // for ever. It goes on in the new batch with the child-list edits before and after it, which the document
    // has made already: without its removal, a released node would stay in its parent's list. Messages go.
    for (std::uint32_t index = 0; index < dropped->count; ++index) {
        const Edit& edit = *dropped->edits[index];
        if (edit.kind == SendMessageToNode) {
            continue;
        }
        try {
            // The list's plan counts the room this record hands over: it moves with the record.
            NodeChildStorage* const room = std::exchange(dropped->edits[index]->room, nullptr);
            PerChildStorage* const storage = std::exchange(dropped->edits[index]->storage, nullptr);
            queue({edit.node, edit.child, edit.listOrMessageId, edit.index, edit.kind, nullptr, room, storage});
        } catch (const std::bad_alloc&) {
            freeBatch(dropped);
            throw;
        }
    }
    freeBatch(dropped);
}

// Inline: on the path of every record.
[[gnu::always_inline]] inline bool NodeManager::accepts(const EngineObjectNode* node) const
{
    BASE_ASSERT(mCurrentBatch != nullptr, "No edit batch is open");
    return mCurrentBatch != nullptr && !node->isDeletionQueued();
}

[[gnu::always_inline]] inline void NodeManager::queue(const Edit& edit)
{
    Edit* record = nullptr;
    try {
        record = static_cast<Edit*>(base::core::poolAllocate(sizeof(Edit)));
        *record = edit;
        append(*mCurrentBatch, record);
    } catch (const std::bad_alloc&) {
        // The record owned the arguments and the room from the call on.
        delete edit.arguments;
        delete edit.room;
        PerChildStorage::deleteChain(edit.storage);
        if (record != nullptr) {
            base::core::poolFree(sizeof(Edit), record);
        }
        throw;
    }
}

void NodeManager::queueAddChildNode(EngineObjectNode* parent, std::uint32_t childList, EngineObjectNode* child,
                                    std::size_t index)
{
    BASE_ASSERT(parent != nullptr, "parent cannot be null");
    BASE_ASSERT(child != nullptr, "child cannot be null");
    BASE_ASSERT(parent != child, "Cannot add node as child to itself");
    if (parent == nullptr || child == nullptr || parent == child || !accepts(parent)) {
        return;
    }
    // The list is to be grown here, never by the insert on the audio thread.
    NodeChildContainerBase* list = parent->getEditedChildList(childList);
    NodeChildStorage* room = list != nullptr ? list->makeRoomForInsert() : nullptr;
    PerChildStorage* storage = nullptr;
    try {
        storage = parent->makeChildStorage(childList);
    } catch (const std::bad_alloc&) {
        delete room;
        throw;
    }
    queue({parent, child, childList, index, AddChildNode, nullptr, room, storage});
    if (list != nullptr) {
        list->plannedInsert(room);
    }
}

void NodeManager::queueRemoveChildNode(EngineObjectNode* parent, std::uint32_t childList, EngineObjectNode* child,
                                       std::size_t index)
{
    BASE_ASSERT(parent != nullptr, "parent cannot be null");
    BASE_ASSERT(child != nullptr, "child cannot be null");
    BASE_ASSERT(parent != child, "Cannot remove node as child from itself");
    if (parent != nullptr && child != nullptr && parent != child && accepts(parent)) {
        queue({parent, child, childList, index, RemoveChildNode, nullptr});
        if (NodeChildContainerBase* list = parent->getEditedChildList(childList)) {
            list->plannedRemove();
        }
    }
}

void NodeManager::queueClearChildNodes(EngineObjectNode* parent, std::uint32_t childList)
{
    BASE_ASSERT(parent != nullptr, "parent cannot be null");
    if (parent != nullptr && accepts(parent)) {
        queue({parent, nullptr, childList, 0, ClearChildNodes, nullptr});
        if (NodeChildContainerBase* list = parent->getEditedChildList(childList)) {
            list->plannedClear();
        }
    }
}

void NodeManager::sendMessageToNode(EngineObjectNode* node, std::uint32_t messageId, engine::Arguments* arguments)
{
    BASE_ASSERT(node != nullptr, "node cannot be null");
    if (node != nullptr && accepts(node)) {
        queue({node, nullptr, messageId, 0, SendMessageToNode, arguments});
    } else {
        delete arguments;
    }
}

void NodeManager::queueDeleteNode(EngineObjectInterface* object, EngineObjectNode* node)
{
    BASE_ASSERT(node != nullptr, "node cannot be null");
    if (node == nullptr || node->isDeletionQueued()) {
        return;
    }
    if (!accepts(node)) {
        // No batch open: the object must still wait for its node, whose record the next batch carries.
        postDeleteNode(object, node);
        return;
    }
    if (mPendingDeletion.size() >= MAX_PENDING_DELETIONS) {
        waitForReleasedNodes();
    }
    queue({node, nullptr, 0, 0, DeleteNode, nullptr});
    node->setDeletionQueued();
    mPendingDeletion.insert(pendingKey(object, node));
}

void NodeManager::postDeleteNode(EngineObjectInterface* object, EngineObjectNode* node)
{
    if (node == nullptr || node->isDeletionQueued()) {
        return;
    }
    if (mPendingDeletion.size() >= MAX_PENDING_DELETIONS) {
        waitForReleasedNodes();
    }
    node->setDeletionQueued();
    mPendingDeletion.insert(pendingKey(object, node));
    mPostedDeletions.emplace_back(object, node);
}

void NodeManager::waitForReleasedNodes()
{
    // Only a published DeleteNode comes back released: what was queued or posted so far goes out first, in a
    // batch of its own outside an action.
    const bool inAction = mCurrentBatch != nullptr;
    if (!inAction) {
        beginBatch();
    }
    publishBatch();
    if (inAction) {
        beginBatch();
    }
    deliverComponentMessages();
    if (mPendingDeletion.size() >= MAX_PENDING_DELETIONS) {
        // Every pending deletion's record has been published: applied here, each node comes back released.
        applyInPlaceOfAudioThread();
        deliverComponentMessages();
    }
}

void NodeManager::applyInPlaceOfAudioThread()
{
    if (mApplier) {
        mApplier(*this);
    } else {
        applyPublishedBatchesRtSafe();
    }
}

void NodeManager::publishBatch()
{
    BASE_ASSERT(mCurrentBatch != nullptr, "No edit batch is open");
    if (mCurrentBatch == nullptr) {
        return;
    }
    // Releases outside an action, while the engine ran their nodes, end up in the next batch that goes out.
    for (const auto& [object, node] : std::exchange(mPostedDeletions, {})) {
        queue({node, nullptr, 0, 0, DeleteNode, nullptr});
    }
    // A batch is in one of the two batch rings until freed: bounding the unfreed ones keeps both from filling.
    freeAppliedBatches();
    if (mUnfreedBatches >= base::core::PointerRing::CAPACITY) {
        // A ring's worth of batches unapplied: no audio thread drains them.
        applyInPlaceOfAudioThread();
        freeAppliedBatches();
    }
    const bool published = mPublishedBatches.tryPush(std::exchange(mCurrentBatch, nullptr));
    BASE_ASSERT(published, "The batch ring has room for every unfreed batch");
    ++mUnfreedBatches;
}

void NodeManager::freeAppliedBatches() noexcept
{
    void* pointer = nullptr;
    while (mAppliedBatches.tryPop(pointer)) {
        freeBatch(static_cast<Batch*>(pointer));
        --mUnfreedBatches;
    }
}

void NodeManager::freeBatch(Batch* batch) noexcept
{
    // Records queued one after the other lie side by side in the pool: freed together, they cost a step per
    // word of its bitmap rather than per record.
    constexpr std::uint32_t STEP = 64;
    void* records[STEP];
    for (std::uint32_t first = 0; first < batch->count; first += STEP) {
        const std::uint32_t count = std::min(STEP, batch->count - first);
        for (std::uint32_t index = 0; index < count; ++index) {
            Edit* const edit = batch->edits[first + index];
            delete edit->arguments;
            delete edit->room;
            PerChildStorage::deleteChain(edit->storage);
            records[index] = edit;
        }
        base::core::poolFreeMany(sizeof(Edit), records, count);
    }
    std::free(batch->edits);
    base::core::poolFree(sizeof(Batch), batch);
}

std::size_t NodeManager::applyPublishedBatchesRtSafe() noexcept
{
    std::size_t applied = 0;
    void* pointer = nullptr;
    while (mPublishedBatches.tryPop(pointer)) {
        ++applied;
        const Batch& batch = *static_cast<Batch*>(pointer);
        for (std::uint32_t index = 0; index < batch.count; ++index) {
            Edit& edit = *batch.edits[index];
            applyRtSafe(edit);
            if (edit.kind == DeleteNode) {
                // The pending deletions stay below the ring's size, and each released node is one of them.
                const bool released = mReleasedNodes.tryPush(edit.node);
                (void)released;
            }
        }
        // The batch ring and this one together hold no more batches than one ring's size.
        const bool returned = mAppliedBatches.tryPush(pointer);
        (void)returned;
    }
    return applied;
}

void NodeManager::applyRtSafe(Edit& edit) noexcept
{
    auto* node = static_cast<EngineObjectNode*>(edit.node);
    switch (edit.kind) {
    case AddChildNode:
        if (edit.room != nullptr) {
            if (NodeChildContainerBase* list = node->getEditedChildList(edit.listOrMessageId)) {
                list->takeRoom(*edit.room);
            }
        }
        if (edit.storage != nullptr) {
            node->takeChildStorage(edit.listOrMessageId, std::exchange(edit.storage, nullptr));
        }
        node->addChildNode(edit.listOrMessageId, edit.child, edit.index);
        edit.storage = node->releaseChildStorage(edit.listOrMessageId);
        break;
    case RemoveChildNode:
        node->removeChildNode(edit.listOrMessageId, edit.child, edit.index);
        edit.storage = node->releaseChildStorage(edit.listOrMessageId);
        break;
    case ClearChildNodes:
        node->clearChildNodes(edit.listOrMessageId);
        edit.storage = node->releaseChildStorage(edit.listOrMessageId);
        break;
    case SendMessageToNode: edit.node->handleMessage(edit.listOrMessageId, edit.arguments); break;
    case DeleteNode: node->prepareForDeleteWithHeldNodes(); break;
    default: break;
    }
}

bool NodeManager::sendMessageToComponent(EngineObjectInterface* object, std::uint32_t messageId,
                                         engine::Arguments* arguments) noexcept
{
    BASE_ASSERT(object != nullptr, "object cannot be null");
    NodeManager* manager = running();
    if (object == nullptr || manager == nullptr) {
        dropMessage(arguments);
        return false;
    }
    // Never the heap: while the document thread lags, messages are dropped rather than made on the audio thread.
    void* block = base::core::poolTryAllocate(sizeof(ComponentMessage));
    if (block == nullptr) {
        dropMessage(arguments);
        return false;
    }
    auto* message = static_cast<ComponentMessage*>(block);
    *message = {object, messageId, arguments};
    if (!manager->mComponentMessages.tryPush(message)) {
        base::core::poolFree(sizeof(ComponentMessage), message);
        dropMessage(arguments);
        return false;
    }
    return true;
}

void NodeManager::dropMessage(engine::Arguments* arguments) noexcept
{
    sDroppedMessages.fetch_add(1);
    delete arguments;
}

bool NodeManager::isPendingDeletion(EngineObjectInterface* object) const
{
    if (mPendingDeletion.empty()) {
        return false;
    }
    for (const orrery::core::ModelObject* owner = &object->getModelObject(); owner != nullptr;
         owner = owner->getOwner()) {
        if (mPendingDeletion.contains(owner)) {
            return true;
        }
    }
    return false;
}

void NodeManager::deliverComponentMessages()
{
    freeAppliedBatches();
    RetiredProcessors::instance().deleteRetired();
    // The released nodes are taken first: every message their nodes sent came before the release, so it is in
    // the queue now and is dropped below, as the nodes' objects still await deletion.
    void* pointer = nullptr;
    while (mReleasedNodes.tryPop(pointer)) {
        mTakenNodes.push_back(static_cast<EngineObjectNode*>(pointer));
    }
    void* queued = nullptr;
    while (mComponentMessages.tryPop(queued)) {
        auto* message = static_cast<ComponentMessage*>(queued);
        if (!isPendingDeletion(message->object)) {
            message->object->handleNodeMessage(message->messageId, message->arguments);
        }
        delete message->arguments;
        base::core::poolFree(sizeof(ComponentMessage), message);
    }
    deleteTakenNodes();
}

void NodeManager::deleteTakenNodes()
{
    // An object deleted here may post a record into a full room, whose wait runs a pass of its own inside this one,
    // over the nodes released since. That pass leaves the flag as it found it: cleared, the objects that still go
    // here would queue delete records for nodes that the nodes deleted here take along in their lists.
    struct DeletingScope {
        explicit DeletingScope(NodeManager* manager) noexcept : outer(std::exchange(sReleasing, manager)) {}
        ~DeletingScope() { sReleasing = outer; }
        NodeManager* const outer;
    } deleting(this);
    // The nodes deleted here take the nodes below them along, which their objects' edits as they go (a weak link
    // letting go, a list emptied) would name in records queued into an open batch: none is open here, so those
    // records are dropped, and the nodes that stay learnt before the delete records what goes.
    const CurrentScope outsideAnyBatch(nullptr);
    // An object deleted here may take the node of one it lets go of into this pass (takeUnreachedNode).
    while (!mTakenNodes.empty()) {
        for (EngineObjectNode* node : std::exchange(mTakenNodes, {})) {
            EngineObjectInterface* object = node->getObject();
            mPendingDeletion.erase(pendingKey(object, node));
            if (object != nullptr) {
                std::erase_if(mDeleteListeners, [object](DeleteEngineObjectListener* listener) {
                    return !listener->onEngineObjectDeleted(object);
                });
                object->deleteAfterNodeRelease();
            }
            delete node;
        }
    }
}

bool NodeManager::takeUnreachedNode(EngineObjectInterface* object, EngineObjectNode* node)
{
    NodeManager* const manager = sReleasing;
    if (manager == nullptr || node == nullptr || node->getOwnerNode() != nullptr || node->isDeletionQueued()) {
        return false;
    }
    // On the document thread, as nothing in the graph reaches it: what it holds and what reads it hear it go.
    node->prepareForDeleteWithHeldNodes();
    node->setDeletionQueued();
    manager->mPendingDeletion.insert(pendingKey(object, node));
    manager->mTakenNodes.push_back(node);
    return true;
}

void NodeManager::removeDeleteListener(DeleteEngineObjectListener* listener)
{
    std::erase(mDeleteListeners, listener);
}

void NodeManager::sendToCurrent(EngineObjectNode* node, std::uint32_t messageId, engine::Arguments* arguments)
{
    if (node == nullptr) {
        delete arguments;
        return;
    }
    NodeManager* manager = current();
    if (manager == nullptr) {
        delete arguments;
        if (isDeletingReleasedNodes()) {
            return;
        }
        base::core::System::getErrorStream()->println(
            base::core::String("Node message dropped outside an action: ") +
            base::core::String::valueOf(static_cast<int>(messageId)));
        return;
    }
    manager->sendMessageToNode(node, messageId, arguments);
}

} // namespace kst::core
