// engine/dsp/FloatControlWord.h — the SSE control word (MXCSR) of the calling thread, and the value that
// real-time work runs with: denormal inputs read as zero and denormal results flush to zero (denormal
// arithmetic is slow enough to break a deadline), every floating-point exception masked, rounding to nearest.
// Whoever sets it restores the caller's word afterwards.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

namespace engine {

class FloatControlWord {
public:
    static constexpr std::uint32_t FLUSH_TO_ZERO = 0x8000;
    static constexpr std::uint32_t DENORMALS_ARE_ZERO = 0x0040;
    static constexpr std::uint32_t ALL_EXCEPTIONS_MASKED = 0x1F80;
    static constexpr std::uint32_t ROUNDING_CONTROL = 0x6000;

    FloatControlWord() = delete;

    static std::uint32_t get() noexcept { return _mm_getcsr(); }
    static void set(std::uint32_t word) noexcept { _mm_setcsr(word); }

    /// The caller's word with denormalBits added, every exception masked and rounding to nearest.
    static constexpr std::uint32_t forRealtime(std::uint32_t saved, std::uint32_t denormalBits) noexcept
    {
        return (saved | denormalBits | ALL_EXCEPTIONS_MASKED) & ~ROUNDING_CONTROL;
    }
};

/// Runs the calling thread with the real-time word (forRealtime) until the scope ends.
class RealtimeFloatScope {
public:
    explicit RealtimeFloatScope(std::uint32_t denormalBits) noexcept : mSaved(FloatControlWord::get())
    {
        FloatControlWord::set(FloatControlWord::forRealtime(mSaved, denormalBits));
    }
    ~RealtimeFloatScope() { FloatControlWord::set(mSaved); }
    RealtimeFloatScope(const RealtimeFloatScope&) = delete;
    RealtimeFloatScope& operator=(const RealtimeFloatScope&) = delete;

private:
    const std::uint32_t mSaved;
};

} // namespace engine
