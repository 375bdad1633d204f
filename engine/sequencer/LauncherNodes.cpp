/*
 * Builds the nodes that mirror a launcher column and keeps them up to date: a column node with
 * slot nodes, each pointing to at most one clip node. The factory and refresh take the starting
 * state from the model objects; later changes arrive through handleMessage and the child-list
 * calls. A slot registers its hold on a clip node, and heldNodeGoes clears the pointer when that
 * node goes first, so the sequencer then finds an empty slot.
 */
#include "engine/sequencer/LauncherNodes.h"

#include "engine/model/core/MatrixSlot.h"
#include "engine/model/core/MatrixTrackSlots.h"
#include "engine/model/core/NodeFactories.h"

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

#include "base/core/Assert.h"

namespace kst::core {

// The slots' objects queue their edits and their clips by these numbers; both sides must read them alike.
static_assert(MatrixTrackSlotsNode::SLOTS == MatrixTrackSlots::SLOTS_CHILD_LIST);
static_assert(MatrixSlotNode::CLIP_MESSAGE == MatrixSlot::CLIP_MESSAGE);

namespace {

/// Only list 0 is ever queued for a column: another one means the sender is broken.
void checkSlotList(std::uint32_t childList)
{
    if (childList != MatrixTrackSlotsNode::SLOTS) {
        BASE_ILLEGAL_STATE("Unknown child type");
    }
}

EngineObjectNode* matrixTrackSlotsNode(EngineObject& object)
{
    auto& column = static_cast<MatrixTrackSlots&>(object);
    auto* node = new MatrixTrackSlotsNode(&column);
    for (std::size_t index = 0; index < column.getSlotsCount(); ++index) {
        if (EngineObjectNode* slot = EngineObject::nodeOf(column.getSlotsItem(index))) {
            // Inserts at the list's current size, not at index, because slots without a node are
            // skipped. If slot 1 of 3 has none, slot 2's node goes in at 1.
            node->addChildNode(MatrixTrackSlotsNode::SLOTS, slot, node->getSlots().size());
        }
    }
    return node;
}

} // namespace

MatrixSlotNode::~MatrixSlotNode()
{
    deleteHeldNode(mClipNode);
}

void MatrixSlotNode::refresh()
{
    auto* slot = dynamic_cast<MatrixSlot*>(getObject() != nullptr ? &getObject()->getModelObject() : nullptr);
    if (slot == nullptr || slot->getClip() == nullptr) {
        return;
    }
    EngineObjectNode* clipNode = EngineObject::nodeOf(slot->getClip());
    // Without this comparison a second refresh would delete the clip node that is still in use.
    if (clipNode != mClipNode) {
        deleteHeldNode(mClipNode);
        mClipNode = clipNode;
    }
    holdNode(mClipNode);
}

void MatrixSlotNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // A message with another number, or whose first argument is no engine object, leaves the held
    // clip as it is.
    if (messageId == CLIP_MESSAGE && hasFirstArgument(arguments, engine::Arguments::ENGINE_OBJECT)) {
        // The clip replaced goes with its own object.
        letGoOfHeldNode(mClipNode);
        mClipNode = static_cast<EngineObjectNode*>(arguments->getEngineObject(0));
        holdNode(mClipNode);
    }
}

void MatrixSlotNode::heldNodeGoes(EngineObjectNode& node) noexcept
{
    // Notice about a node other than the current one must not empty the slot.
    if (&node == mClipNode) {
        mClipNode = nullptr;
    }
}

void MatrixSlotNode::printTree(int level) const
{
    EngineObjectNode::printTree(level);
    if (mClipNode != nullptr) {
        mClipNode->printTree(level + 1);
    }
}

void MatrixTrackSlotsNode::addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    checkSlotList(childList);
    // The list's static type holds only slots' nodes.
    const bool isSlot = dynamic_cast<MatrixSlotNode*>(child) != nullptr;
    BASE_ASSERT(isSlot, "Only slots' nodes join a launcher column");
    // Tested again after the assertion, so a wrong child stays out of the list even where the
    // assertion does not stop the process.
    if (isSlot) {
        NodeWithChildList::addChildNode(childList, child, index);
    }
}

void MatrixTrackSlotsNode::removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index)
{
    checkSlotList(childList);
    NodeWithChildList::removeChildNode(childList, child, index);
}

void MatrixTrackSlotsNode::clearChildNodes(std::uint32_t childList)
{
    checkSlotList(childList);
    NodeWithChildList::clearChildNodes(childList);
}

void MatrixTrackSlotsNode::printTree(int level) const
{
    // Prints this node's own line through the base class, then the slots one level deeper.
    EngineObjectNode::printTree(level);
    getChildren().printTree(level + 1);
}

void installLauncherNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.matrix_track_slots", matrixTrackSlotsNode},
        {"kestrel_core.matrix_slot", newNodeOf<MatrixSlotNode>},
    });
}

} // namespace kst::core
