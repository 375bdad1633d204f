// engine/sampling/internal/RingAccess.h — the accesses of the time-stretch engine's ring, one stereo frame (two
// floats, 8-byte aligned) at a time. A task that misses its deadline may still write frames that the audio
// thread has read (and muted) already, so every access is a relaxed atomic one: a plain 8-byte move on x86-64,
// and no data race. Their order comes from the deadline exchange.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

namespace kst::core::internal {

struct StereoFrame {
    float left;
    float right;
};

static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

/// frame: the frame's first float, at an even index of the ring.
inline void storeFrameToRing(float* frame, float left, float right) noexcept
{
    std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(frame))
        .store(std::bit_cast<std::uint64_t>(StereoFrame{left, right}), std::memory_order_relaxed);
}

inline StereoFrame loadFrameFromRing(float* frame) noexcept
{
    return std::bit_cast<StereoFrame>(
        std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(frame)).load(std::memory_order_relaxed));
}

} // namespace kst::core::internal
