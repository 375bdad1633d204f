// engine/atoms/ClockAtomProcessor.h — one voice's clock: a tick event free in ticks per second, or synced, the
// interval a fraction of 4 beats: on the transport's note grid while it plays, at the tempo while it stands.
// The phase and the last grid number pass from block to block; a new record on the sync input restarts the
// phase. A rate that is not above 0, or not finite, gives no ticks; at most one tick falls in a frame.
//
// Ports follow the atom's layout: inport 0 the rate (audio, read at frame 0), 1 sync (BoolEvent value stream,
// optional), 2 and 3 not read (optional); outport 0 the ticks (event records, time only), with room for a tick
// per frame from construction. Built off the audio thread; runs there without locks or allocation.
#pragma once

#include "engine/atoms/DynamicPortsAtomProcessor.h"

#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace kst::common_atoms {

class ClockAtomProcessor final : public core::DynamicPortsAtomProcessor {
public:
    static constexpr std::uint32_t RATE_INPORT = 0;
    static constexpr std::uint32_t SYNC_INPORT = 1;

    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit ClockAtomProcessor(const engine::ProcessorPortLayout& layout);

    /// Every inport but the rate.
    bool isInportOptional(std::uint32_t index) const override;
    /// Nothing without an event outport.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    double getPhase() const noexcept { return mPhase; }
    std::int32_t getLastTickNumber() const noexcept { return mLastTickNumber; }

private:
    void process(const engine::Context* context);

    double mPhase = 0.0;
    std::int32_t mLastTickNumber = -1;
};

} // namespace kst::common_atoms
