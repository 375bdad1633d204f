// engine/sequencer/LauncherNodes.h — the nodes of a track's clip-launcher slots, which the track sequencer reads to
// start a launched slot's clip without touching the model: the column's node keeps one node per slot in list 0, in
// launcher order, and each slot's node the node of its clip.
//
// Built on the document thread; from then on changed only by the records and messages the audio thread applies
// between chunks. Deleted on the document thread with the nodes they own.
#pragma once

#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeChildContainer.h"
#include "engine/node/NodeWithChildList.h"

#include <cstddef>
#include <cstdint>

namespace kst::core {

/// The node of a "matrix_slot": the node of the slot's clip, or none.
class MatrixSlotNode final : public EngineObjectNode {
public:
    /// Message 0: the node of the slot's clip, or null (engine object).
    static constexpr std::uint32_t CLIP_MESSAGE = 0;

    /// Without a clip node until refresh reads the slot.
    explicit MatrixSlotNode(EngineObjectInterface* object) noexcept : EngineObjectNode(object) {}
    /// Deletes the clip node while it holds it, unless that node's object queued its deletion: a clip node another
    /// slot took (a move, before this slot's message lets go) is that slot's.
    ~MatrixSlotNode() override;

    /// Reads the slot's clip: a clip whose node differs from the one held replaces it, the old one deleted as on
    /// the node's deletion. A slot without a clip keeps what it has. Document thread, before the graph.
    void refresh() override;
    /// Message 0 replaces the clip node without deleting the old one, which goes with its own object.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void printTree(int level) const override;

    /// The clip node; null once it went by its own record while the slot held it.
    EngineObjectNode* getClipNode() const noexcept { return mClipNode; }

private:
    void heldNodeGoes(EngineObjectNode& node) noexcept override;

    EngineObjectNode* mClipNode = nullptr;
};

/// The node of a "matrix_track_slots": the slots' nodes in list 0, owned. Only list 0 exists: an edit of another
/// list is a programming error of the sender and ends the process.
class MatrixTrackSlotsNode final : public NodeWithChildList<EngineObjectNode, MatrixSlotNode> {
public:
    static constexpr std::uint32_t SLOTS = 0;

    explicit MatrixTrackSlotsNode(EngineObjectInterface* object) : NodeWithChildList(object) {}

    /// Makes this node child's owner (which chooses its process function again) and inserts it at index.
    void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    /// Takes the entry at index out of the list and clears its owner, deleting nothing.
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override;
    /// Empties the list, deleting nothing: each slot's node goes with its object.
    void clearChildNodes(std::uint32_t childList) override;
    void printTree(int level) const override;

    const NodeChildContainer<MatrixSlotNode>& getSlots() const noexcept { return getChildren(); }
};

/// Installs the node factories of the launcher classes; installSequencerNodeFactories calls it.
void installLauncherNodeFactories();

} // namespace kst::core
