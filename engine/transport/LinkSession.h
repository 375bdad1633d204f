// engine/transport/LinkSession.h — an Ableton Link session on the engine's host clock. Link reads the same
// monotonic clock that stamps each block's output time, so the transport hands block times to the session as
// they are (Link's own Linux clock counts the raw monotonic clock, which drifts apart from it). The header
// brings in Link and asio: include it from sources, never from a header that others include.
//
// Made, enabled and destroyed on the document thread (its constructor and destructor start and join Link's
// threads); the audio thread uses it only through captureAudioSessionState and commitAudioSessionState, which
// never wait, and the atomic switches (isEnabled, enableStartStopSync, numPeers).
#pragma once

#include "platform/host_time/HostTime.h"

#include <ableton/Link.hpp>

#include <chrono>
#include <cstdint>

namespace kst::core {

/// The host clock in microseconds, as Link's clock concept asks.
class LinkHostClock {
public:
    std::chrono::microseconds micros() const noexcept
    {
        const std::uint64_t nanos = platform::AudioConvertHostTimeToNanos(platform::AudioGetCurrentHostTime());
        return std::chrono::microseconds(static_cast<std::int64_t>(nanos / 1000));
    }
};

class LinkSession final : public ableton::BasicLink<LinkHostClock> {
public:
    /// A disabled session at tempo (Link clamps it to 20–999 bpm); it joins nobody until enabled.
    explicit LinkSession(double tempo) : BasicLink(tempo) {}
};

} // namespace kst::core
