/*
 * Keeps the real entries of a list beside a forecast of its size and capacity, which the planned
 * calls advance as edits are queued. makeRoomForInsert consults the forecast, plannedInsert
 * commits the outcome, and takeRoom later swaps the new storage in ahead of the matching insert.
 * The forecast holds only if each queued edit is planned once, in queue order.
 */
#include "engine/node/NodeChildContainer.h"

#include "engine/node/EngineObjectNode.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <memory>

namespace kst::core {

bool NodeChildContainerBase::insert(EngineObjectNode* node, std::size_t index)
{
    BASE_ASSERT(node != nullptr, "A child list holds no null node");
    BASE_ASSERT(index <= mNodes.size(), "Child index out of range");
    if (node == nullptr || index > mNodes.size()) {
        return false;
    }
    mNodes.insert(mNodes.begin() + static_cast<std::ptrdiff_t>(index), node);
    return true;
}

bool NodeChildContainerBase::remove(EngineObjectNode* node, std::size_t index)
{
    const bool found = index < mNodes.size() && mNodes[index] == node;
    BASE_ASSERT(found, "The child to remove is not at its index");
    if (!found) {
        return false;
    }
    mNodes.erase(mNodes.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

EngineObjectNode* NodeChildContainerBase::removeAt(std::size_t index)
{
    BASE_ASSERT(index < mNodes.size(), "Child index out of range");
    if (index >= mNodes.size()) {
        return nullptr;
    }
    EngineObjectNode* node = mNodes[index];
    mNodes.erase(mNodes.begin() + static_cast<std::ptrdiff_t>(index));
    return node;
}

void NodeChildContainerBase::startPlanning() noexcept
{
    // Taken once: a later snapshot would miss edits still queued and read the vector while the
    // audio thread may be changing it.
    if (!mPlanning) {
        mPlanning = true;
        mPlannedSize = mNodes.size();
        mPlannedCapacity = mNodes.capacity();
    }
}

NodeChildStorage* NodeChildContainerBase::makeRoomForInsert()
{
    startPlanning();
    if (mPlannedSize < mPlannedCapacity) {
        return nullptr;
    }
    auto room = std::make_unique<NodeChildStorage>();
    // A list planned at 64 entries of 64 gets room for 128; one without capacity gets 16, as
    // doubling 0 gives none.
    room->reserve(std::max<std::size_t>(MIN_ROOM, mPlannedCapacity * 2));
    return room.release();
}

void NodeChildContainerBase::plannedInsert(const NodeChildStorage* room) noexcept
{
    startPlanning();
    ++mPlannedSize;
    if (room != nullptr) {
        mPlannedCapacity = room->capacity();
    }
}

void NodeChildContainerBase::plannedRemove() noexcept
{
    startPlanning();
    if (mPlannedSize > 0) {
        --mPlannedSize;
    }
}

void NodeChildContainerBase::plannedClear() noexcept
{
    startPlanning();
    // The planned capacity stays, since clearing a vector keeps its storage.
    mPlannedSize = 0;
}

void NodeChildContainerBase::takeRoom(NodeChildStorage& room) noexcept
{
    BASE_ASSERT(room.empty() && room.capacity() > mNodes.size(), "The room handed over does not fit the list");
    if (!room.empty() || room.capacity() <= mNodes.size()) {
        return;
    }
    // The entries fit the reserved capacity, so assign allocates nothing. After the swap room
    // holds the old array, and clear empties it without freeing it.
    room.assign(mNodes.begin(), mNodes.end());
    mNodes.swap(room);
    room.clear();
}

void NodeChildContainerBase::printTree(int level) const
{
    for (const EngineObjectNode* node : mNodes) {
        node->printTree(level);
    }
}

OwnedNodeChildContainerBase::~OwnedNodeChildContainerBase()
{
    for (EngineObjectNode* node : mNodes) {
        delete node;
    }
}

} // namespace kst::core
