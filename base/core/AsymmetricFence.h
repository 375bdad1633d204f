// base/core/AsymmetricFence.h — the full fence of a store-then-load handshake (each side stores its flag, then
// loads the other's) split unevenly between a side that runs often and one that runs rarely. The frequent side's
// light fence costs a compiler barrier; the rare side's heavy fence makes every running thread of the process
// pass a full fence (the system's membarrier), microseconds for one call. Where the system has no such call,
// both are full fences. A full fence on the frequent side waits until its earlier stores reach other cores,
// which, on a line another core keeps reading, costs a cross-core round trip at each call.
#pragma once

#include <atomic>

namespace base::core {

/// Thread-safe: yes. Realtime-safe: yes (neither fence blocks or allocates).
class AsymmetricFence {
public:
    /// Registers the process for the heavy fence on first use (once per process).
    AsymmetricFence() noexcept;

    /// The frequent side: its stores before this are seen by a heavy fence's side after it, or its loads after
    /// this see that side's stores before it.
    void light() const noexcept
    {
        if (mSystemWide) {
            std::atomic_signal_fence(std::memory_order_seq_cst);
        } else {
            fullFence();
        }
    }

    /// The rare side, the other half of light().
    void heavy() const noexcept;

    /// Whether the heavy fence reaches all threads, so that light() is a compiler barrier alone.
    bool isSystemWide() const noexcept { return mSystemWide; }

private:
    static void fullFence() noexcept;

    bool mSystemWide;
};

} // namespace base::core
