// engine/node/EngineObjectNode.h — the processing node of a document object: the graph side of an engine
// object. The document thread builds and fills a node before it enters the graph; from then on it never
// touches the node: it reaches it only through the records it queues on the node manager, which the audio
// thread applies between chunks (child-list edits, messages, the preparation for deletion).
//
// Lifetime: a node in the graph belongs to the owning child container of its parent (a root node to its
// engine). It is deleted only on the document thread: with its parent, or after the audio thread has applied
// its delete record and released it, just after its object. The node's object outlives it.
#pragma once

#include "engine/graph/EngineNode.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

class ComponentNode;
class EngineObjectInterface;
class NodeChildContainerBase;
class PerChildStorage;

class EngineObjectNode : public engine::EngineNode {
public:
    /// A block from allocateAligned64.
    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;

    /// Leaves the holder that still lists it, and lets go of the nodes it still lists.
    ~EngineObjectNode() override;

    /// Not owned; null for a node made without an object.
    EngineObjectInterface* getObject() const noexcept { return mObject; }
    /// The oversampling code of the node's processing; 0 for none.
    std::int32_t getOversampling() const noexcept { return mOversampling; }
    void setOversampling(std::int32_t oversampling) noexcept { mOversampling = oversampling; }

    /// Nodes are not connectable unless their class says so: an assertion, then null.
    engine::Outport* getOutport(std::uint32_t index) override;
    /// Nodes are not connectable unless their class says so: an assertion, then nothing.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    void start() override;
    void stop() override;
    /// Nothing here; the root node applies the published edit batches.
    void prepareBlock() override {}

    /// Once, after the node and its children were built from the model; document thread, before the graph.
    virtual void initialize() {}
    /// Builds the nodes of the object's subtree from the model and, with initializeNodes, initialises them;
    /// document thread, before the graph. Nothing here: most nodes are complete when made. A record that inserts
    /// a child whose node builds its subtree this way calls it, so the model module needs no domain's node.
    virtual void addChildNodesFromModel(bool initializeNodes) { static_cast<void>(initializeNodes); }
    /// Three blanks per level, then the class's run-time type name, on one line of standard output; parents
    /// print their children at the next level.
    virtual void printTree(int level) const;
    /// On the audio thread, when the node's delete record is applied, before the node is released; also when the
    /// node goes with a node that holds it or lists it in an owning list, whose record applies
    /// (goesWithHolder). Once per node.
    virtual void prepareForDelete() {}
    /// What the node manager runs when the node's delete record applies: prepareForDelete of the node and of every
    /// node that goes with it, those it holds (holdNode) and those in its owning lists (forEachOwnedChild), theirs
    /// in turn, each node once. A node that went with its holder already is left alone; one whose own record
    /// comes first leaves its holder, which no longer takes it along. Audio thread; no heap call.
    void prepareForDeleteWithHeldNodes() noexcept;
    /// Inside prepareForDelete: whether the node is prepared because a node that holds or lists it goes, rather
    /// than by its own record; it then goes with that node and need not leave it.
    bool goesWithHolder() const noexcept { return mGoesWithHolder; }
    /// Once, with the node's own object, after the project root's node was made: links to other nodes.
    virtual void resolveReferences(EngineObjectInterface* object);

    // Child-list edits applied on the audio thread; a class without child lists does not implement them, so a
    // call is a programming error (an assertion, then nothing).
    virtual void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index);
    virtual void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index);
    virtual void clearChildNodes(std::uint32_t childList);
    /// The list that the records for childList edit, when the node keeps it in a child container and changes it
    /// only through those records: the node manager then makes its storage grow on the document thread. Null
    /// here: the node's lists, if any, keep the room they were built with.
    virtual NodeChildContainerBase* getEditedChildList(std::uint32_t childList) noexcept
    {
        static_cast<void>(childList);
        return nullptr;
    }
    /// Document thread, as the node manager queues an insert into childList: storage (PerChildStorage.h) that the
    /// node keeps for the child it inserts, carried to takeChildStorage in the insert's record. Null here: none.
    /// std::bad_alloc.
    virtual PerChildStorage* makeChildStorage(std::uint32_t childList)
    {
        static_cast<void>(childList);
        return nullptr;
    }
    /// Audio thread, just before the insert whose record carries storage from makeChildStorage: the node's from
    /// now on. Only a node that makes storage is handed any.
    virtual void takeChildStorage(std::uint32_t childList, PerChildStorage* storage) noexcept
    {
        static_cast<void>(childList);
        static_cast<void>(storage);
    }
    /// Audio thread, after each edit of childList that a record applied: what the node let go since (a chain,
    /// PerChildStorage::link), which the record takes to be freed with its batch on the document thread; null
    /// here. No heap call.
    virtual PerChildStorage* releaseChildStorage(std::uint32_t childList) noexcept
    {
        static_cast<void>(childList);
        return nullptr;
    }

    /// The parent node; null for a root or a node not in the graph.
    EngineObjectNode* getOwnerNode() const noexcept;
    /// Forwards to the parent; nothing without one.
    virtual void requestWakeUp();
    /// The node as a component node; null for a node of another kind. Cheaper than a cast on the audio thread.
    virtual ComponentNode* asComponentNode() noexcept { return nullptr; }

    /// node, which this node holds outside any child list and deletes with itself (deleteHeldNode), goes with it:
    /// prepared for deletion when this node's record applies. Nothing for null or a node this node holds already;
    /// a node another node holds moves here (the front end moved it, and this holder took it first). Document
    /// thread while the node is built, or the audio thread.
    void holdNode(EngineObjectNode* node) noexcept;
    /// This node no longer holds node, which its own object's record deletes or another node holds now (the
    /// holder took another). Nothing for null or a node it does not hold. The same threads.
    void letGoOfHeldNode(EngineObjectNode* node) noexcept;
    /// Whether holder holds this node (holdNode). The threads of holdNode.
    bool isHeldBy(const EngineObjectNode& holder) const noexcept { return mHolder == &holder; }
    /// This node leaves the node that holds it, if any, which no longer takes it along: for a node that an owning
    /// list takes, which from then on is its one owner. The threads of holdNode.
    void leaveHolder() noexcept
    {
        if (mHolder != nullptr) {
            mHolder->letGoOfHeldNode(this);
        }
    }
    /// Whether the node manager holds a delete record for the node: records queued after it for the node are
    /// dropped, as the node may be gone when they would be applied. Document thread only.
    bool isDeletionQueued() const noexcept { return mDeletionQueued; }
    void setDeletionQueued() noexcept { mDeletionQueued = true; }

protected:
    /// Started, with no owner and no process function.
    explicit EngineObjectNode(EngineObjectInterface* object = nullptr) noexcept;

    /// Deletes a node that this node holds outside any child list (holdNode), unless the node's object has queued
    /// its deletion: while an engine runs, the object's delete record deletes it after the audio thread let go;
    /// without an engine, or while released nodes are deleted, the node goes with its holder. Only the holder
    /// deletes: a node another node took since (holdNode) is that one's, and one that went by its own record its
    /// record's, so two nodes naming one node never free it twice. node is looked for among the nodes this node
    /// holds before it is read, so a node that is gone already is never touched.
    void deleteHeldNode(EngineObjectNode* node) noexcept;
    /// A node this node holds goes without it: its own delete record came first, or it is being deleted (then
    /// only its address may be compared). A holder that keeps a pointer to node besides the link drops it here, so
    /// it never reads a node that is gone. Nothing here. The threads of holdNode; no heap call.
    virtual void heldNodeGoes(EngineObjectNode& node) noexcept { static_cast<void>(node); }
    /// deleteHeldNode of every node this node still holds but kept, which another part of the holder deletes:
    /// for a holder that takes nodes in as it runs, besides those it names.
    void deleteHeldNodesBut(const EngineObjectNode* kept) noexcept;
    /// held, which this node holds outside any child list, names it its owner and goes with it (holdNode);
    /// nothing for null.
    void hold(EngineObjectNode* held) noexcept;
    /// Gives visit each node of the node's owning child lists, which go with it; nothing here. Audio thread, or
    /// the document thread before the graph. No heap call.
    virtual void forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept
    {
        static_cast<void>(visit);
    }
    /// Gives visit each node of list, in order: an owning list's part of forEachOwnedChild.
    static void visitEach(const NodeChildContainerBase& list, void (*visit)(EngineObjectNode& child) noexcept) noexcept;

private:
    /// leaveHolder, telling the holder that the node goes (heldNodeGoes).
    void leaveHolderAsItGoes() noexcept;
    /// Prepares node, unless it was prepared already, as one that goes with its holder or list owner.
    static void prepareGoingWith(EngineObjectNode& node) noexcept;
    void prepareWithWhatGoes() noexcept;

    EngineObjectInterface* const mObject;
    // The nodes this node holds, linked through their mNextHeld, and the node holding this one. Changed on the
    // document thread while the node is built or after its release, on the audio thread in between.
    EngineObjectNode* mHolder = nullptr;
    EngineObjectNode* mFirstHeld = nullptr;
    EngineObjectNode* mNextHeld = nullptr;
    std::int32_t mOversampling = 0;
    bool mDeletionQueued = false;   // document thread only
    bool mPreparedForDelete = false;   // audio thread
    bool mGoesWithHolder = false;      // audio thread
};

} // namespace kst::core
