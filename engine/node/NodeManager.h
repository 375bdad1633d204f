// engine/node/NodeManager.h — the only channel between the document thread and the audio thread of one project
// engine. The document thread queues edits of the graph (child-list edits, messages to nodes, node deletions)
// into the batch of the running action and publishes the batch when the action ends, also when it is empty;
// the root node's prepareBlock applies the published batches between chunks. Nodes send messages back to their
// objects through a lock-free queue, and nodes that the audio thread has released come back through a ring;
// the document thread's tick delivers the first and deletes the second with their objects.
//
// Cross-thread contract:
// 1. Publication: a ring slot is stored before the ring's write position (release); the reader loads the
//    position (acquire), then the slot. Batches apply in publication order and the records of a batch in queue
//    order, all before the next chunk.
// 2. Deletion: a node is deleted only on the document thread, after the audio thread applied its DeleteNode
//    record and released it. Its object is deleted just before it, after the delete listeners were told.
// 3. Messages to objects being deleted are dropped: a node's message whose object, or an owner of it, awaits
//    deletion is not delivered (its arguments are released); a record queued for a node after its DeleteNode
//    is dropped with its arguments, as the tick after the release may delete the node before it is applied.
// 4. While applying, the audio thread takes no lock and makes no heap call: message arguments are blocks of the
//    fixed-block pools, a child list that an insert would grow past its capacity gets larger storage made here
//    in the insert's record (NodeChildContainer.h), so does what a parent keeps for the child it inserts
//    (PerChildStorage.h), and an applied batch, with its arguments, the lists' old storage, what parents let go
//    and its element storage, goes back through a ring and is freed on the document thread's tick. No
//    ring is ever overwritten: publishing makes room, and the pending deletions stay below the released ring's
//    size. When a ring is full (65,536 batches, or 65,535 objects awaiting deletion, never applied: the audio
//    thread stopped, or its device closed or died), the document thread applies the published batches itself,
//    through the applier that keeps renders out (setApplier), and goes on.
//
// Shared with the audio thread.
#pragma once

#include "engine/node/EngineObjectNode.h"

#include "base/core/BoundedPointerQueue.h"
#include "base/core/PointerRing.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace engine {
class Arguments;
class Processable;
}

namespace kst::core {

class EngineDocumentObjectManager;
class EngineObjectInterface;
class KestrelEngine;
class PerChildStorage;

/// Told when an object's node has been released, just before the object is deleted.
class DeleteEngineObjectListener {
public:
    /// false: the listener is done and is not asked again.
    virtual bool onEngineObjectDeleted(EngineObjectInterface* object) = 0;

protected:
    ~DeleteEngineObjectListener() = default;
};

class alignas(64) NodeManager {
public:
    enum EditKind : std::uint32_t {
        AddChildNode = 0,
        RemoveChildNode = 1,
        ClearChildNodes = 2,
        SendMessageToNode = 3,
        DeleteNode = 4,
    };

    /// One edit of the graph; a block of the fixed-block pools.
    struct Edit {
        engine::Processable* node;   // the parent (kinds 0 to 2), the message's target, the node to delete
        EngineObjectNode* child;     // kinds 0 and 1
        std::uint32_t listOrMessageId;
        std::size_t index;           // kinds 0 and 1
        std::uint32_t kind;
        engine::Arguments* arguments;   // kind 3, owned by the record
        // Kind 0, owned by the record: larger storage for the list, made on the document thread; once applied,
        // the list's old storage, freed with the batch. Null when the list has room.
        std::vector<EngineObjectNode*>* room = nullptr;
        // Owned by the record: kind 0, the storage the parent made for the child (makeChildStorage); once a
        // child-list edit applied, what the parent let go (releaseChildStorage), freed with the batch.
        PerChildStorage* storage = nullptr;
    };

    /// A message from a node to its object; a block of the fixed-block pools.
    struct ComponentMessage {
        EngineObjectInterface* object;
        std::uint32_t messageId;
        engine::Arguments* arguments;   // owned; may be null
    };

    /// The records of one action in queue order; its header is a pool block, its element storage a heap array.
    struct Batch {
        Edit** edits;
        std::uint32_t count;
        std::uint32_t capacity;
    };

    static constexpr std::size_t MESSAGE_QUEUE_CAPACITY = base::core::BoundedPointerQueue::CAPACITY;
    static constexpr std::size_t PENDING_DELETION_RESERVE = 256;
    /// Objects that may await deletion at once: one less than the released ring holds.
    static constexpr std::size_t MAX_PENDING_DELETIONS = base::core::PointerRing::CAPACITY - 1;

    /// A block from allocateAligned64.
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    /// No batch open, the rings empty. engine and objectManager are not owned. std::bad_alloc when the rings'
    /// slots cannot be had.
    explicit NodeManager(KestrelEngine* engine = nullptr, EngineDocumentObjectManager* objectManager = nullptr);
    /// Frees what is still queued without applying, delivering or deleting it.
    virtual ~NodeManager();
    NodeManager(const NodeManager&) = delete;
    NodeManager& operator=(const NodeManager&) = delete;

    KestrelEngine* getEngine() const noexcept { return mEngine; }
    /// How the document thread applies the published batches when no audio thread drains them: a call that runs
    /// applyPublishedBatchesRtSafe where no render can run beside it (the device's engine-slot lock). Without one,
    /// the batches are applied directly, as where there is no audio thread at all. Document thread.
    void setApplier(std::function<void(NodeManager&)> applier) { mApplier = std::move(applier); }
    EngineDocumentObjectManager* getObjectManager() const noexcept { return mObjectManager; }
    void setObjectManager(EngineDocumentObjectManager* objectManager) noexcept { mObjectManager = objectManager; }

    // Document thread, inside an action. A record whose node awaits deletion, or queued with no batch open (an
    // assertion), is dropped with its arguments. Null nodes and a node made its own child are programming
    // errors: an assertion when engine assertions are on, and the record is dropped.

    /// Opens an empty batch. The records of one still open are freed unapplied, except its child-list edits and
    /// DeleteNode records, which the new batch carries: the document has made those changes, and the objects
    /// of the DeleteNode records wait for their nodes' release.
    void beginBatch();
    /// How many batches were opened so far: a record that sends many messages to one node in a batch sees here
    /// when a new batch began.
    std::uint64_t getBatchSerial() const noexcept { return mBatchSerial; }
    /// Whether a batch is open (beginBatch) and not yet published.
    bool hasOpenBatch() const noexcept { return mCurrentBatch != nullptr; }
    /// Queues the insertion of child into parent's child list childList before index.
    virtual void queueAddChildNode(EngineObjectNode* parent, std::uint32_t childList, EngineObjectNode* child,
                                   std::size_t index);
    /// Queues the removal of child, at index of parent's child list childList.
    virtual void queueRemoveChildNode(EngineObjectNode* parent, std::uint32_t childList, EngineObjectNode* child,
                                      std::size_t index);
    /// Queues the emptying of parent's child list childList.
    virtual void queueClearChildNodes(EngineObjectNode* parent, std::uint32_t childList);
    /// Queues message messageId for node; the record owns arguments (which may be null) from the call on.
    virtual void sendMessageToNode(EngineObjectNode* node, std::uint32_t messageId, engine::Arguments* arguments);
    /// Queues node's deletion and keeps object pending until the tick after the node's release. When the
    /// pending objects would fill the released ring, the batch so far is published, applied here (setApplier),
    /// and the released nodes are deleted.
    virtual void queueDeleteNode(EngineObjectInterface* object, EngineObjectNode* node);
    /// Hands the open batch to the audio thread; leaves none open. With the batch ring full, the published
    /// batches are applied here first (setApplier).
    void publishBatch();
    /// Inside an action: the edits queued so far reach the graph in a batch of their own, ahead of the action's
    /// end; a new batch is open for the rest.
    void publishEditsSoFar()
    {
        publishBatch();
        beginBatch();
    }
    /// For a release outside any action while the engine runs node: object is pending from now on and the
    /// node's DeleteNode record closes the next batch published.
    void postDeleteNode(EngineObjectInterface* object, EngineObjectNode* node);
    /// While the tick deletes released nodes: node, whose object goes now, is in no list and held by no node, and
    /// every object whose node could reach it went after that node's release, so the engine no longer reaches it.
    /// It is prepared here and deleted in the same pass after object, which stays pending meanwhile: true then,
    /// and the object's prepareForDeletion answers false. False outside that pass or for a node with an owner or
    /// a delete record; the caller goes as usual.
    static bool takeUnreachedNode(EngineObjectInterface* object, EngineObjectNode* node);

    /// Document thread, every tick: frees the applied batches and the processors the audio thread let go,
    /// delivers the nodes' messages (dropping those for objects awaiting deletion), then deletes each released
    /// node after its object.
    void deliverComponentMessages();
    void addDeleteListener(DeleteEngineObjectListener* listener) { mDeleteListeners.push_back(listener); }
    void removeDeleteListener(DeleteEngineObjectListener* listener);
    std::size_t getDeleteListenerCount() const noexcept { return mDeleteListeners.size(); }
    /// Whether object, or an owner of it at any depth, awaits deletion.
    bool isPendingDeletion(EngineObjectInterface* object) const;
    std::size_t getPendingDeletionCount() const noexcept { return mPendingDeletion.size(); }

    /// Applies every published batch in publication order, each record in queue order, releasing the nodes of
    /// DeleteNode records; the applied batches go back to the document thread. The root node's prepareBlock
    /// calls it before each chunk. Returns the number of batches applied.
    /// Thread-safe: the audio thread only. Realtime-safe: yes.
    std::size_t applyPublishedBatchesRtSafe() noexcept;

    /// Queues a message from a node to object on the running engine's manager; the message owns arguments from
    /// the call on. Without a running manager, when the 32-byte pool has no block for the record, or when the
    /// queue holds MESSAGE_QUEUE_CAPACITY messages, the message is dropped, counted and its arguments released;
    /// false then, so that a node whose report states where it stands can send it again later.
    /// Thread-safe: yes. Realtime-safe: yes: no heap call, a thread's first message included.
    static bool sendMessageToComponent(EngineObjectInterface* object, std::uint32_t messageId,
                                       engine::Arguments* arguments) noexcept;
    /// Messages dropped because the queue could not take them or no manager ran.
    static std::uint64_t getDroppedMessageCount() noexcept { return sDroppedMessages.load(); }

    /// Set while the document root renders offline; plug-in processing reads it on the audio thread.
    bool isOfflineRendering() const noexcept { return mOfflineRendering.load(std::memory_order_relaxed); }
    void setOfflineRendering(bool offline) noexcept { mOfflineRendering.store(offline, std::memory_order_relaxed); }

    /// The manager of the action running on the document thread; null outside actions, and while node edits
    /// are not enabled.
    static NodeManager* current() noexcept;
    /// Makes manager current until the next exchange and answers the previous one; the project's object manager
    /// makes its engine's manager current from beginAction to endAction.
    static NodeManager* exchangeCurrent(NodeManager* manager) noexcept { return sCurrent.exchange(manager); }
    /// Makes a manager current for its lifetime and restores the previous one after; an action opens one.
    class CurrentScope {
    public:
        explicit CurrentScope(NodeManager* manager) noexcept : mPrevious(sCurrent.exchange(manager)) {}
        ~CurrentScope() { sCurrent.exchange(mPrevious); }
        CurrentScope(const CurrentScope&) = delete;
        CurrentScope& operator=(const CurrentScope&) = delete;

    private:
        NodeManager* mPrevious;
    };

    /// The manager of the engine that runs the graph; nodes send their messages to it. Set by the project
    /// engine while attached, read on any thread.
    static NodeManager* running() noexcept { return sRunning.load(std::memory_order_acquire); }
    static void setRunning(NodeManager* manager) noexcept { sRunning.store(manager, std::memory_order_release); }

    /// Set when the first project engine is built, cleared when a project's object manager goes.
    static bool areNodeEditsEnabled() noexcept { return sNodeEditsEnabled.load(); }
    static void setNodeEditsEnabled(bool enabled) noexcept { sNodeEditsEnabled.exchange(enabled); }
    /// Set while the tick deletes released nodes with their objects; an object released meanwhile goes at once.
    static bool isDeletingReleasedNodes() noexcept { return sReleasing != nullptr; }

    /// Hands a message to the current manager. Without a node or outside any action there is no batch for it:
    /// the arguments are freed and the message dropped; a message outside an action is reported, as it means a
    /// change was made where no edit can reach the graph.
    static void sendToCurrent(EngineObjectNode* node, std::uint32_t messageId, engine::Arguments* arguments);

    /// Destroys every record's arguments, returns the records and the header to the pools, frees the storage.
    static void freeBatch(Batch* batch) noexcept;

private:
    /// Appends a filled record to the open batch, or drops it (see above).
    void queue(const Edit& edit);
    bool accepts(const EngineObjectNode* node) const;
    void freeAppliedBatches() noexcept;
    void deleteTakenNodes();
    void waitForReleasedNodes();
    /// Applies the published batches on the document thread, where no audio thread drains them.
    void applyInPlaceOfAudioThread();
    static void applyRtSafe(Edit& edit) noexcept;
    static void dropMessage(engine::Arguments* arguments) noexcept;
    static const void* pendingKey(EngineObjectInterface* object, const EngineObjectNode* node) noexcept;

    KestrelEngine* const mEngine;
    Batch* mCurrentBatch = nullptr;              // document thread
    std::uint64_t mBatchSerial = 0;              // document thread
    base::core::PointerRing mPublishedBatches;   // document thread to audio thread
    base::core::PointerRing mAppliedBatches;     // audio thread to document thread
    base::core::BoundedPointerQueue mComponentMessages;   // any thread to document thread
    base::core::PointerRing mReleasedNodes;      // audio thread to document thread
    // Document thread from here on.
    // The objects awaiting deletion, as document objects, so that an owner chain is looked up as it is walked;
    // a node made without an object stands for itself.
    std::unordered_set<const void*> mPendingDeletion;
    std::vector<EngineObjectNode*> mTakenNodes;   // released, taken for deletion by the running tick
    std::vector<std::pair<EngineObjectInterface*, EngineObjectNode*>> mPostedDeletions;
    EngineDocumentObjectManager* mObjectManager;
    std::vector<DeleteEngineObjectListener*> mDeleteListeners;
    std::size_t mUnfreedBatches = 0;   // published and not yet freed: bounds both batch rings
    std::function<void(NodeManager&)> mApplier;
    std::atomic<bool> mOfflineRendering{false};

    static inline std::atomic<NodeManager*> sCurrent{nullptr};   // document thread; exchanged
    static inline std::atomic<NodeManager*> sRunning{nullptr};
    static inline std::atomic<bool> sNodeEditsEnabled{false};
    /// The manager whose tick deletes released nodes on this thread; null outside that pass.
    static inline thread_local NodeManager* sReleasing = nullptr;
    static inline std::atomic<std::uint64_t> sDroppedMessages{0};
};

} // namespace kst::core
