// orrery/core/RevisionCache.h — a pointer looked up in a model and kept for the model revision that found it, for
// definitions whose lookups by name or id run at every read of an object and cost more than the value itself.
#pragma once

#include <atomic>
#include <cstdint>

namespace orrery::core {

/// Revision 0 is no revision: nothing is kept at first. Readers on several threads may fill it at once, for
/// different revisions across a revision change: the revision and its pointer are kept as one pair under a
/// sequence count (odd while one filler writes), so that a reader takes a pointer only with the revision it was
/// found for. A filler that finds another one writing leaves the pair to it and answers from its own lookup.
template <typename T>
class RevisionCache {
public:
    /// The pointer kept for revision, else lookup() kept for it.
    template <typename Lookup>
    T* get(std::uint64_t revision, Lookup&& lookup) const
    {
        const std::uint64_t sequence = mSequence.load(std::memory_order_acquire);
        if ((sequence & 1) == 0) {
            const std::uint64_t kept = mRevision.load(std::memory_order_relaxed);
            T* const value = mValue.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);
            if (kept == revision && mSequence.load(std::memory_order_relaxed) == sequence) {
                return value;
            }
        }
        T* found = lookup();
        std::uint64_t even = sequence & ~std::uint64_t{1};
        if (mSequence.compare_exchange_strong(even, even + 1, std::memory_order_relaxed)) {
            // The pair's stores stay after the odd count.
            std::atomic_thread_fence(std::memory_order_release);
            mRevision.store(revision, std::memory_order_relaxed);
            mValue.store(found, std::memory_order_relaxed);
            mSequence.store(even + 2, std::memory_order_release);
        }
        return found;
    }

private:
    mutable std::atomic<std::uint64_t> mSequence{0};
    mutable std::atomic<T*> mValue{nullptr};
    mutable std::atomic<std::uint64_t> mRevision{0};
};

} // namespace orrery::core
