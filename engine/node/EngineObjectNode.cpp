#include "engine/node/EngineObjectNode.h"

#include "engine/node/AlignedAllocation.h"
#include "engine/node/NodeChildContainer.h"

#include "base/core/Assert.h"
#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

#include <cstdlib>
#include <string>
#include <typeinfo>

namespace kst::core {

void* EngineObjectNode::operator new(std::size_t size)
{
    return allocateAligned64(size);
}

void EngineObjectNode::operator delete(void* block) noexcept
{
    std::free(block);
}

EngineObjectNode::EngineObjectNode(EngineObjectInterface* object) noexcept : mObject(object)
{
    setStarted(true);
}

engine::Outport* EngineObjectNode::getOutport(std::uint32_t)
{
    BASE_ASSERT(false, "Not implemented: This object is not connectable!");
    return nullptr;
}

void EngineObjectNode::connectInport(std::uint32_t, const engine::Outport*)
{
    BASE_ASSERT(false, "Not implemented: This object is not connectable!");
}

EngineObjectNode::~EngineObjectNode()
{
    // Only a node deleted outside its holder's deleteHeldNode, or a holder that keeps what it holds, has links.
    leaveHolderAsItGoes();
    while (EngineObjectNode* held = mFirstHeld) {
        mFirstHeld = held->mNextHeld;
        held->mNextHeld = nullptr;
        held->mHolder = nullptr;
        // A node kept past its holder no longer names it as its owner.
        if (held->getOwner() == this) {
            held->setOwner(nullptr);
        }
    }
}

void EngineObjectNode::leaveHolderAsItGoes() noexcept
{
    if (EngineObjectNode* const holder = mHolder) {
        holder->letGoOfHeldNode(this);
        holder->heldNodeGoes(*this);
    }
}

void EngineObjectNode::deleteHeldNode(EngineObjectNode* node) noexcept
{
    EngineObjectNode* held = mFirstHeld;
    while (held != nullptr && held != node) {
        held = held->mNextHeld;
    }
    if (held == nullptr || held->isDeletionQueued()) {
        return;
    }
    delete held;
}

void EngineObjectNode::deleteHeldNodesBut(const EngineObjectNode* kept) noexcept
{
    for (EngineObjectNode* held = mFirstHeld; held != nullptr;) {
        // Read first: a node deleted here leaves the list as it goes.
        EngineObjectNode* const next = held->mNextHeld;
        if (held != kept) {
            deleteHeldNode(held);
        }
        held = next;
    }
}

void EngineObjectNode::hold(EngineObjectNode* held) noexcept
{
    if (held != nullptr) {
        held->setOwner(this);
        holdNode(held);
    }
}

void EngineObjectNode::holdNode(EngineObjectNode* node) noexcept
{
    if (node == nullptr || node == this || node->mHolder == this) {
        return;
    }
    // A move: the new holder may take the node before the old one's message lets go of it.
    node->leaveHolder();
    node->mHolder = this;
    node->mNextHeld = mFirstHeld;
    mFirstHeld = node;
}

void EngineObjectNode::letGoOfHeldNode(EngineObjectNode* node) noexcept
{
    if (node == nullptr || node->mHolder != this) {
        return;
    }
    for (EngineObjectNode** link = &mFirstHeld; *link != nullptr; link = &(*link)->mNextHeld) {
        if (*link == node) {
            *link = node->mNextHeld;
            break;
        }
    }
    node->mNextHeld = nullptr;
    node->mHolder = nullptr;
}

void EngineObjectNode::prepareForDeleteWithHeldNodes() noexcept
{
    if (mPreparedForDelete) {
        return;   // it went with its holder, whose record came first
    }
    // Its own record comes first: the holder, still in the graph, no longer takes it along.
    leaveHolderAsItGoes();
    prepareWithWhatGoes();
}

void EngineObjectNode::prepareGoingWith(EngineObjectNode& node) noexcept
{
    if (!node.mPreparedForDelete) {
        node.mGoesWithHolder = true;
        node.prepareWithWhatGoes();
    }
}

void EngineObjectNode::prepareWithWhatGoes() noexcept
{
    mPreparedForDelete = true;
    prepareForDelete();
    forEachOwnedChild(&prepareGoingWith);
    for (EngineObjectNode* held = mFirstHeld; held != nullptr;) {
        // Read first: what the held node's preparation changes is its own business.
        EngineObjectNode* const next = held->mNextHeld;
        prepareGoingWith(*held);
        held = next;
    }
}

void EngineObjectNode::visitEach(const NodeChildContainerBase& list,
                                 void (*visit)(EngineObjectNode& child) noexcept) noexcept
{
    for (EngineObjectNode* child : list) {
        visit(*child);
    }
}

void EngineObjectNode::start()
{
    setStarted(true);
}

void EngineObjectNode::stop()
{
    setStarted(false);
}

void EngineObjectNode::printTree(int level) const
{
    std::string line(static_cast<std::size_t>(level > 0 ? level : 0) * 3, ' ');
    line += typeid(*this).name();
    base::core::System::getOutputStream()->println(base::core::String(line.c_str()));
}

void EngineObjectNode::resolveReferences(EngineObjectInterface*) {}

void EngineObjectNode::addChildNode(std::uint32_t, EngineObjectNode*, std::size_t)
{
    BASE_ASSERT(false, "Not implemented");
}

void EngineObjectNode::removeChildNode(std::uint32_t, EngineObjectNode*, std::size_t)
{
    BASE_ASSERT(false, "Not implemented");
}

void EngineObjectNode::clearChildNodes(std::uint32_t)
{
    BASE_ASSERT(false, "Not implemented");
}

EngineObjectNode* EngineObjectNode::getOwnerNode() const noexcept
{
    return dynamic_cast<EngineObjectNode*>(getOwner());
}

void EngineObjectNode::requestWakeUp()
{
    if (EngineObjectNode* owner = getOwnerNode()) {
        owner->requestWakeUp();
    }
}

} // namespace kst::core
