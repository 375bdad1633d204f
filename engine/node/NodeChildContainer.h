// engine/node/NodeChildContainer.h — the lists in which a parent node keeps its children, in order. An owning
// list deletes the nodes it still holds when it is destroyed, that is with its parent; taking a node out of
// any list never deletes it: a removed node waits for its delete record and is deleted after its release.
//
// Audio thread once the parent is in the graph (between chunks); document thread while the parent is built.
// Inserting past the capacity grows the array. The lists that the node manager's records edit never grow on the
// audio thread: the document thread, which queues every edit of such a list, keeps the list's size and capacity
// as they will be once its queued records are applied, makes larger storage when an insert would pass the
// capacity, and hands it over in the insert's record; the audio thread moves the entries into it, and the old
// storage goes back in the record, freed with the applied batch on the document thread.
#pragma once

#include <cstddef>
#include <vector>

namespace kst::core {

class EngineObjectNode;

/// The storage of a list, made and freed on the document thread.
using NodeChildStorage = std::vector<EngineObjectNode*>;

class NodeChildContainerBase {
public:
    /// The least capacity of storage made for a growing list.
    static constexpr std::size_t MIN_ROOM = 16;

    NodeChildContainerBase() = default;
    NodeChildContainerBase(const NodeChildContainerBase&) = delete;
    NodeChildContainerBase& operator=(const NodeChildContainerBase&) = delete;
    /// Frees the array only.
    virtual ~NodeChildContainerBase() = default;

    /// Inserts node before index (0 to the size). An index beyond the size or a null node is a programming
    /// error: an assertion, then false with the list unchanged.
    bool insert(EngineObjectNode* node, std::size_t index);
    /// Takes the node at index out of the list, when it is the node expected there; false, with the list
    /// unchanged, otherwise (an assertion).
    bool remove(EngineObjectNode* node, std::size_t index);
    /// Takes the node at index out of the list, whichever it is; null, with the list unchanged, for an index
    /// beyond the list (an assertion).
    EngineObjectNode* removeAt(std::size_t index);
    /// Empties the list, deleting nothing.
    void clear() noexcept { mNodes.clear(); }
    void reserve(std::size_t capacity) { mNodes.reserve(capacity); }

    std::size_t size() const noexcept { return mNodes.size(); }
    bool empty() const noexcept { return mNodes.empty(); }
    EngineObjectNode* at(std::size_t index) const noexcept { return mNodes[index]; }
    auto begin() const noexcept { return mNodes.begin(); }
    auto end() const noexcept { return mNodes.end(); }

    std::size_t capacity() const noexcept { return mNodes.capacity(); }
    /// Whether the list deletes its nodes with itself, so that they go with the node that keeps it.
    virtual bool ownsNodes() const noexcept { return false; }

    /// printTree of every node, in order, at level.
    void printTree(int level) const;

    // Document thread, for a list whose every edit on the audio thread comes from a node-manager record: the
    // first call takes the list's size and capacity as they are (the audio thread has changed nothing yet), and
    // the calls keep them as they will be once the queued records are applied.

    /// Empty storage with room for the list after one more insert, when the insert would pass the capacity;
    /// null when the room is there. Commits nothing (plannedInsert does). std::bad_alloc.
    NodeChildStorage* makeRoomForInsert();
    /// An insert was queued, with the storage from makeRoomForInsert (or null) in its record.
    void plannedInsert(const NodeChildStorage* room) noexcept;
    /// A removal, or the emptying of the list, was queued.
    void plannedRemove() noexcept;
    void plannedClear() noexcept;
    /// The size the list will have once the queued records are applied.
    std::size_t plannedSize() noexcept
    {
        startPlanning();
        return mPlannedSize;
    }

    /// Audio thread, before the insert of the record that carries room: the entries move into room's storage
    /// and room takes the old storage, to be freed on the document thread. Room too small for the entries (a
    /// plan that went wrong) changes nothing. No heap call.
    void takeRoom(NodeChildStorage& room) noexcept;

protected:
    std::vector<EngineObjectNode*> mNodes;

private:
    void startPlanning() noexcept;

    // Document thread.
    std::size_t mPlannedSize = 0;
    std::size_t mPlannedCapacity = 0;
    bool mPlanning = false;
};

/// Owns its nodes.
class OwnedNodeChildContainerBase : public NodeChildContainerBase {
public:
    /// Deletes every node still held, first to last.
    ~OwnedNodeChildContainerBase() override;
    bool ownsNodes() const noexcept final { return true; }
};

/// The owning list of one child class.
template <typename T>
class NodeChildContainer : public OwnedNodeChildContainerBase {
public:
    T* at(std::size_t index) const noexcept { return static_cast<T*>(mNodes[index]); }
};

/// A list of children that another list owns.
template <typename T>
class SharedNodeChildContainer : public NodeChildContainerBase {
public:
    T* at(std::size_t index) const noexcept { return static_cast<T*>(mNodes[index]); }
};

} // namespace kst::core
