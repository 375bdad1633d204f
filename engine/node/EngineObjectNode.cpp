#include "engine/node/EngineObjectNode.h"

#include "engine/node/AlignedAllocation.h"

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

void EngineObjectNode::deleteHeldNode(EngineObjectNode* node) noexcept
{
    if (node != nullptr && !node->isDeletionQueued()) {
        delete node;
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
