#include "engine/model/core/EngineSharedMemoryHelper.h"

#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeManager.h"
#include "engine/node/ProcessSharedMemory.h"

#include "engine/graph/Arguments.h"

#include "base/core/OutputStream.h"
#include "base/core/String.h"
#include "base/core/System.h"

namespace kst::core {

EngineSharedMemoryHelper::~EngineSharedMemoryHelper()
{
    if (mNodeLink) {
        *mNodeLink = nullptr;
    }
    releaseRecord(mSlotAddress);
}

HelperNodeLink EngineSharedMemoryHelper::linkToNode()
{
    if (!mNodeLink) {
        mNodeLink = std::make_shared<EngineSharedMemoryHelper*>(this);
    }
    return HelperNodeLink(mNodeLink);
}

void EngineSharedMemoryHelper::nodeWent() noexcept
{
    forgetDeletedNode();
    mNodeHeldByOwner = false;
    mSlotAddress = nullptr;
}

void HelperNodeLink::nodeGoes() noexcept
{
    if (mHelper && *mHelper != nullptr) {
        (*mHelper)->nodeWent();
    }
    mHelper.reset();
}

void EngineSharedMemoryHelper::setSharedMemoryId(std::int32_t value)
{
    EngineSharedMemoryHelperBase::setSharedMemoryId(value);
    if (getNode() == nullptr) {
        // No node writes the old record: it is released now, or a node made later would take it.
        releaseRecord(mSlotAddress);
        mSlotAddress = nullptr;
        return;
    }
    mSlotAddress = nullptr;
    auto* slot = new engine::Arguments;
    slot->addPointer(resolveSlotAddress());
    sendMessageToNode(getNode(), SLOT_ADDRESS_MESSAGE, slot);
}

void* EngineSharedMemoryHelper::resolveSlotAddress()
{
    const std::int32_t handle = getSharedMemoryId();
    if (mSlotAddress != nullptr || handle == NO_SLOT) {
        return mSlotAddress;
    }
    if (getSharedMemoryClient() == nullptr) {
        base::core::System::getErrorStream()->println(
            base::core::String("Shared memory slot not resolved: no shared memory is open for handle ") +
            base::core::String::valueOf(handle));
        return nullptr;
    }
    mSlotAddress = resolveSharedMemoryHandle(handle, mRecordSize);
    return mSlotAddress;
}

namespace {

// Its address is the tag of the detachment broadcast.
constexpr char DOCUMENT_DETACHED_EVENT = 0;

} // namespace

void EngineSharedMemoryHelper::onModelDetached()
{
    releaseRecord(mSlotAddress);
    mSlotAddress = nullptr;
}

void EngineSharedMemoryHelper::handleEvent(const void* tag, void* argument)
{
    if (tag == &DOCUMENT_DETACHED_EVENT) {
        onModelDetached();
        return;
    }
    EngineSharedMemoryHelperBase::handleEvent(tag, argument);
}

void releaseSharedMemoryRecords(orrery::core::ModelObject* root)
{
    if (root != nullptr) {
        orrery::core::ModelObject::broadcastEvent(root, &DOCUMENT_DETACHED_EVENT);
    }
}

bool EngineSharedMemoryHelper::prepareForDeletion()
{
    if (!mNodeHeldByOwner || getNode() == nullptr) {
        return EngineSharedMemoryHelperBase::prepareForDeletion();
    }
    // The holder deletes the node with itself. Only inside an action or while an engine runs is that deletion
    // deferred past this call; while released nodes are deleted, or without an engine, the node may be gone
    // already and is not read.
    const bool nodeAlive = !NodeManager::isDeletingReleasedNodes() &&
                           (NodeManager::current() != nullptr ||
                            (NodeManager::areNodeEditsEnabled() && NodeManager::running() != nullptr));
    // A holder that goes too deletes the node after its release, and the node gives its record back then: a
    // message queued now could reach the node after that.
    const EngineObjectNode* holder = nodeAlive ? getNode()->getOwnerNode() : nullptr;
    if (nodeAlive && (holder == nullptr || !holder->isDeletionQueued())) {
        auto* none = new engine::Arguments;
        none->addPointer(nullptr);
        sendMessageToNode(getNode(), SLOT_ADDRESS_MESSAGE, none);
    }
    // The node releases it once it no longer writes it.
    mSlotAddress = nullptr;
    return true;
}

void EngineSharedMemoryHelper::setRecordSize(std::size_t size)
{
    if (size == mRecordSize) {
        return;
    }
    mRecordSize = size;
    // Resolved for another size: the node taking it resolves again. Only called before a node takes the slot.
    mSlotAddress = nullptr;
}

} // namespace kst::core
