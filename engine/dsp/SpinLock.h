// engine/dsp/SpinLock.h — a one-byte spin lock for short critical sections on the audio and media paths (the
// media-queue thread with the referrer jobs of the sample streams, a device's render with attaching its engine):
// test, then compare-and-swap, pausing between tries. Fits std::lock_guard. Thread-safe: yes. Realtime-safe: only
// where the other holders keep it briefly.
#pragma once

#include <atomic>
#include <cstdint>
// _mm_pause is SSE: <immintrin.h> would have every unit that takes the lock parse each x86 extension's
// intrinsics (about a second of g++ a unit).
#include <xmmintrin.h>

namespace engine {

class SpinLock {
public:
    void lock() noexcept
    {
        for (;;) {
            std::uint8_t expected = 0;
            // The acquire pairs with the release in unlock().
            if (mState.load(std::memory_order_relaxed) == 0 &&
                mState.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
                return;
            }
            _mm_pause();
        }
    }

    void unlock() noexcept { mState.store(0, std::memory_order_release); }

private:
    std::atomic<std::uint8_t> mState{0};
};

} // namespace engine
