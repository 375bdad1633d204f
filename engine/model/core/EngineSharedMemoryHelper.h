// engine/model/core/EngineSharedMemoryHelper.h — an analysis helper that also names the slot of the front end's
// shared memory into which the node writes its display values: the front end gives a 32-bit handle, the helper
// turns it into an address through the process's shared-memory client and hands that to its node.
//
// The handle is the front end's and is never trusted: whatever the client cannot resolve (no client, a chunk
// that cannot be mapped, a place or access past the chunk's end) becomes a null address and one logged line,
// never an exception out of the edit, so the node is never given an address outside a mapping.
//
// Document thread only, like every document object and the shared-memory client.
#pragma once

#include "engine/model/core/EngineSharedMemoryHelperBase.h"
#include "engine/model/core/HelperNodeLink.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kst::core {

class EngineSharedMemoryHelper : public EngineSharedMemoryHelperBase {
public:
    /// The message to the helper's node: one pointer, the slot's address, or null when there is none.
    static constexpr std::uint32_t SLOT_ADDRESS_MESSAGE = 1;
    /// No slot assigned.
    static constexpr std::int32_t NO_SLOT = -1;
    /// Bytes that must lie inside the chunk at the slot: all that a helper's node writes there, the engine status
    /// block being the largest. A slot with less room is refused, so a node never writes past the front end's
    /// mapping whatever handle it was given.
    static constexpr std::size_t SLOT_ACCESS_SIZE = 56;

    using EngineSharedMemoryHelperBase::EngineSharedMemoryHelperBase;
    /// Releases the record it still holds; its node no longer reaches it.
    ~EngineSharedMemoryHelper() override;

    /// Stores a handle that differs; with a node, resolves the handle afresh and sends the address, or null, to
    /// the node, changed or not: the node releases the old record once it stopped writing it. Without a node the
    /// old record is released and forgotten here, so a node made later takes the new one.
    void setSharedMemoryId(std::int32_t value) override;

    /// The address resolved when the handle was last sent to the node; null while none is.
    void* getSlotAddress() const noexcept { return mSlotAddress; }
    /// The slot's address: the cached one, else resolved from the handle now (and cached); null when none.
    void* resolveSlotAddress();

    /// Releases the record it holds and forgets it: the document is being detached from the engine.
    void onModelDetached();
    void handleEvent(const void* tag, void* argument) override;

    /// The node of the object displaying through this helper has taken this helper's node as its own and deletes
    /// it with itself. Document thread, while that node is built.
    void setNodeHeldByOwner() noexcept { mNodeHeldByOwner = true; }
    /// For the helper's node, as it is made: its tie to this helper (HelperNodeLink). Document thread.
    HelperNodeLink linkToNode();

    /// Bytes that the owner's node writes at the slot: a slot resolves only when that many fit in its chunk.
    /// Set by the node that takes the helper, before it takes the slot; a different size resolves afresh.
    void setRecordSize(std::size_t size);
    std::size_t getRecordSize() const noexcept { return mRecordSize; }

protected:
    /// A node held by its owner's node is not queued for deletion (its holder deletes it, once): it is told to
    /// drop its record, which it releases between two blocks, and the object goes now. While the holder's own
    /// deletion is queued nothing is sent: the holder may delete the node before the message is applied, and the
    /// node releases its record as it goes.
    bool prepareForDeletion() override;

private:
    friend class HelperNodeLink;
    /// The node went while this helper lives on: its holder took it along, and it gave back its record.
    void nodeWent() noexcept;

    bool mNodeHeldByOwner = false;
    /// Names this helper until it goes; the node's link shares it.
    std::shared_ptr<EngineSharedMemoryHelper*> mNodeLink;
    void* mSlotAddress = nullptr;
    std::size_t mRecordSize = SLOT_ACCESS_SIZE;
};

/// Every helper of root's tree releases its record: the engine's nodes have left the graph and the shared memory
/// is about to close. Document thread.
void releaseSharedMemoryRecords(orrery::core::ModelObject* root);

} // namespace kst::core
