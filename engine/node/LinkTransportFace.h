// engine/node/LinkTransportFace.h — what the transport node reads of and asks of the Ableton Link component's
// node, which the transport follows when its sync mode is Link: the start handshake (the start state and the
// sample at which the shared session reached the start point), the session's beats and tempo for every sample
// of the block, and the Link step that computes them. The Link component's node implements it; the transport
// finds it on the node of its "ableton_link_component" and, without one, runs as with Link off.
//
// Audio thread only, from the transport's block step.
#pragma once

#include <cstdint>

namespace engine {
struct Context;
}

namespace kst::core {

class LinkTransportFace {
public:
    /// The start states: idle, waiting for the session to reach the start point, and reached.
    static constexpr std::int32_t START_IDLE = 0;
    static constexpr std::int32_t START_REQUESTED = 1;
    static constexpr std::int32_t START_REACHED = 3;

    virtual std::int32_t getStartState() const noexcept = 0;
    virtual void setStartState(std::int32_t state) noexcept = 0;
    /// The sample of the block at which the start point was reached.
    virtual std::int32_t getStartSample() const noexcept = 0;
    /// Whether a Link session is enabled.
    virtual bool isSessionEnabled() const noexcept = 0;
    /// The session's beat (32.32) at each sample of the last step's block and at the sample after it: frames + 1
    /// entries.
    virtual const std::int64_t* getBeatPerSample() const noexcept = 0;
    /// The session's tempo at each sample of the last step's block, in beats per minute.
    virtual const double* getTempoPerSample() const noexcept = 0;
    /// The session's tempo for a whole block, as a render reads it.
    virtual double getBlockTempo() const noexcept = 0;
    /// The Link step of the block of context: outputTimeMicros is when its first sample is heard, quantum the
    /// launch quantum in beats.
    virtual void step(const engine::Context& context, std::int64_t outputTimeMicros, double quantum) noexcept = 0;

protected:
    ~LinkTransportFace() = default;
};

} // namespace kst::core
