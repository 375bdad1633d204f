// engine/audio_io/JackTransport.h — what the JACK device needs of the engine's transport to follow JACK's transport
// and to serve as its timebase master, and the bar-beat-tick arithmetic of the timebase. The engine that a JACK
// device renders implements JackTransportHost beside engine::DeviceEngine; an engine without it leaves JACK's
// transport alone.
#pragma once

#include <jack/transport.h>

#include <cstdint>

namespace kst::preferences {

/// A time signature in force from its origin on.
struct TimeSignaturePosition {
    /// 4/4: the numerator's first 6-bit field (bits 26..31) holds 4, the denominator's exponent (bits 4..7) 2.
    static constexpr std::uint32_t COMMON_TIME = (4u << 26) | (2u << 4);

    /// Beats, 32.32 fixed point.
    std::int64_t origin = 0;
    /// The numerator as up to four added 6-bit fields at bits 26, 20, 14 and 8; the denominator's power of two
    /// at bits 4..7.
    std::uint32_t packed = COMMON_TIME;
    /// The number of the bar that starts at the origin.
    std::int32_t barNumber = 0;
};

/// Where a block starts in musical time.
struct MusicalPosition {
    /// Beats, 32.32 fixed point.
    std::int64_t beatPosition = 0;
    /// Null: the default 4/4 from beat 0, bar number 0.
    const TimeSignaturePosition* timeSignature = nullptr;
    double beatsPerMinute = 120.0;
};

/// JACK's ticks per beat as the engine counts them.
constexpr double JACK_TICKS_PER_BEAT = 960.0;

/// Fills position's bar, beat and tick fields from the musical position and marks them valid. Bars and beats
/// count from 1. A signature whose numerator or denominator is 0 is taken as 4/4. Realtime-safe: yes.
void fillBarBeatTick(const MusicalPosition& musical, jack_position_t& position) noexcept;

/// The engine's transport as the JACK device drives it. All calls come on JACK's process thread, under the
/// device's engine-slot lock, while the engine is attached.
class JackTransportHost {
public:
    /// The position of the block being rendered; false before the first block.
    virtual bool getBlockPosition(MusicalPosition& position) const = 0;
    /// Tells the transport's model object that JACK's transport is starting (the front end answers by starting
    /// the engine's transport).
    virtual void transportStarting() = 0;
    /// Starts or stops the engine's transport as its own start and stop would.
    virtual void startTransport() = 0;
    virtual void stopTransport() = 0;

protected:
    ~JackTransportHost() = default;
};

} // namespace kst::preferences
