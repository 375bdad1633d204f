// engine/node/NodeChildContainer.h — the lists in which a parent node keeps its children, in order. An owning
// list deletes the nodes it still holds when it is destroyed, that is with its parent; taking a node out of
// any list never deletes it: a removed node waits for its delete record and is deleted after its release.
//
// Audio thread once the parent is in the graph (between chunks); document thread while the parent is built.
// Inserting grows the array, so a parent that rebuilds a list every block reserves its capacity first.
#pragma once

#include <cstddef>
#include <vector>

namespace kst::core {

class EngineObjectNode;

class NodeChildContainerBase {
public:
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

    /// printTree of every node, in order, at level.
    void printTree(int level) const;

protected:
    std::vector<EngineObjectNode*> mNodes;
};

/// Owns its nodes.
class OwnedNodeChildContainerBase : public NodeChildContainerBase {
public:
    /// Deletes every node still held, first to last.
    ~OwnedNodeChildContainerBase() override;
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
