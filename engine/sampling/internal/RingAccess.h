// engine/sampling/internal/RingAccess.h — the accesses of the time-stretch engine's ring. A task that misses its
// deadline may still write frames that the audio thread has read (and muted) already, so every access is a
// relaxed atomic one: a plain move on x86-64, and no data race. Their order comes from the deadline exchange.
#pragma once

#include <atomic>

namespace kst::core::internal {

static_assert(std::atomic_ref<float>::is_always_lock_free);

inline void storeToRing(float& slot, float value) noexcept
{
    std::atomic_ref<float>(slot).store(value, std::memory_order_relaxed);
}

inline float loadFromRing(float& slot) noexcept
{
    return std::atomic_ref<float>(slot).load(std::memory_order_relaxed);
}

} // namespace kst::core::internal
