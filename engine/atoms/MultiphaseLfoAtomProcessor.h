// engine/atoms/MultiphaseLfoAtomProcessor.h — one voice's LFO with two outputs, both bipolar (−1 … 1): outport 0
// at the base phase, outport 1 at the base phase plus the offset, each computed every 128 frames, across blocks,
// and run to in a straight line. Each output's random shapes draw from a source of their own; both sources move
// on once per cycle of the offset phase.
//
// Ports by index, as the layout gives them: inport 0 the rate (audio, cycles per second), 1 the shape (IntEvent
// value stream, the "lfo_shape" value), 2 the phase offset in cycles (audio); outports 0 and 1 audio, one float
// per frame in the first channel.
//
// Built off the audio thread, where it takes its sources' generators; processes on the audio thread, without
// locks or allocation.
#pragma once

#include "engine/atoms/LfoShapes.h"

#include "engine/graph/DynamicPortsProcessor.h"

#include "platform/libc/Rand.h"

#include <cstdint>

namespace kst::common_atoms {

class MultiphaseLfoAtomProcessor final : public engine::DynamicPortsProcessor {
public:
    static constexpr std::uint32_t RATE_INPORT = 0;
    static constexpr std::uint32_t SHAPE_INPORT = 1;
    static constexpr std::uint32_t OFFSET_INPORT = 2;
    static constexpr std::int32_t CONTROL_PERIOD = 128;

    struct State {
        float value0 = 0.0f;
        float increment0 = 0.0f;
        float value1 = 0.0f;
        float increment1 = 0.0f;
        std::int32_t countdown = 0;
        /// The base phase in cycles, wrapped once per control point at 1.
        double phase = 0.0;
        /// The base phase's wraps so far.
        double baseCycles = 0.0;
        /// Whole cycles of the offset phase so far: the base phase's wraps plus the offset phase's whole part.
        double offsetCycles = 0.0;
    };

    /// With generators of its own, taken from the shared one. Throws std::bad_alloc, and
    /// base::core::RuntimeException for a layout that makes no ports or an oversampling shift out of range.
    explicit MultiphaseLfoAtomProcessor(const engine::ProcessorPortLayout& layout);
    /// With the given generators, so that a test can replay their draws.
    MultiphaseLfoAtomProcessor(const engine::ProcessorPortLayout& layout, platform::RandomState random0,
                               platform::RandomState random1);

    /// The process function; none unless inport 0 and outports 0 and 1 are audio, inport 1 a value stream and
    /// inport 2, when there, audio.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    const State& getState() const noexcept { return mState; }

private:
    void process(const engine::Context* context);

    State mState;
    LfoRandomSource mRandom0;
    LfoRandomSource mRandom1;
    bool mPortsFit;
};

} // namespace kst::common_atoms
