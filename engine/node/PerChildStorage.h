// engine/node/PerChildStorage.h — what a parent node keeps for one of its children beside the child list (a
// chain's own input buffer, say). The node manager has the parent make it on the document thread as it queues the
// child's insert and carries it to the audio thread in the insert's record; what the parent lets go on an edit of
// the list goes back in that edit's record and is freed with the applied batch on the document thread. So the
// audio thread neither allocates nor frees it.
//
// Made and freed on the document thread; handed between parent and records on the audio thread (no heap call).
#pragma once

namespace kst::core {

class PerChildStorage {
public:
    PerChildStorage() = default;
    PerChildStorage(const PerChildStorage&) = delete;
    PerChildStorage& operator=(const PerChildStorage&) = delete;
    virtual ~PerChildStorage() = default;

    /// storage put before chain (storages let go together, an emptied list's); the new chain. No heap call.
    static PerChildStorage* link(PerChildStorage* storage, PerChildStorage* chain) noexcept
    {
        storage->mNext = chain;
        return storage;
    }
    /// Deletes every storage of chain (null for none). Document thread.
    static void deleteChain(PerChildStorage* chain) noexcept
    {
        while (chain != nullptr) {
            PerChildStorage* const next = chain->mNext;
            delete chain;
            chain = next;
        }
    }

private:
    PerChildStorage* mNext = nullptr;
};

} // namespace kst::core
