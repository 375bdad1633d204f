// orrery/core/RevisionCache.h — a pointer looked up in a model and kept for the model revision that found it, for
// definitions whose lookups by name or id run at every read of an object and cost more than the value itself.
#pragma once

#include <atomic>
#include <cstdint>

namespace orrery::core {

/// Revision 0 is no revision: nothing is kept at first. Readers on several threads may fill it at once; within one
/// revision they all store the same answer.
template <typename T>
class RevisionCache {
public:
    /// The pointer kept for revision, else lookup() kept for it.
    template <typename Lookup>
    T* get(std::uint64_t revision, Lookup&& lookup) const
    {
        // The revision is stored after the pointer it belongs to, and loaded before it.
        if (mRevision.load(std::memory_order_acquire) == revision) {
            return mValue.load(std::memory_order_relaxed);
        }
        T* found = lookup();
        mValue.store(found, std::memory_order_relaxed);
        mRevision.store(revision, std::memory_order_release);
        return found;
    }

private:
    mutable std::atomic<T*> mValue{nullptr};
    mutable std::atomic<std::uint64_t> mRevision{0};
};

} // namespace orrery::core
