// engine/atoms/LfoAtomProcessor.h — one voice's low-frequency oscillator: seven shapes, unipolar (0 … 1) or
// bipolar (−1 … 1), retriggered by events, free-running, or synced: in cycles per beat, locked to the transport's
// beat position (loops included) as it was the alignment delay ago, or at the tempo while the transport stands or
// the free-run switch is on. The shape is computed at a control point every 64 frames, across blocks, and the
// output runs to it in a straight line over the next 64 frames; a retrigger jumps to the new value and holds it.
//
// Inports: 0 rate (audio; cycles per second, or per beat when synced), 1 shape (IntEvent value stream, the
// "lfo_shape" value), and, optional, 2 retrigger (any event records: each resets the phase in the frame its time
// falls in; records of negative time, values carried over, do not), 3 sync (BoolEvent value stream), 4 phase
// offset in cycles (audio), 5 free run while synced (BoolEvent value stream). Outport 0 the signal, one channel.
//
// Built off the audio thread, where it takes a random generator of its own; processes and takes its messages on
// the audio thread, without locks or allocation.
#pragma once

#include "engine/atoms/LfoShapes.h"

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include "platform/libc/Rand.h"

#include <cstdint>

namespace kst::common_atoms {

class LfoAtomProcessor final : public engine::FixedPortsProcessor<LfoAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 6;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t RATE_INPORT = 0;
    static constexpr std::uint32_t SHAPE_INPORT = 1;
    static constexpr std::uint32_t RETRIGGER_INPORT = 2;
    static constexpr std::uint32_t SYNC_INPORT = 3;
    static constexpr std::uint32_t OFFSET_INPORT = 4;
    static constexpr std::uint32_t FREE_RUN_INPORT = 5;
    /// One bool: the output's range, from the next control point on.
    static constexpr std::uint32_t BIPOLAR_MESSAGE = 0;
    /// One int32: frames by which the synced LFO looks back in the transport's history, from the next control
    /// point on; limited to what the history holds.
    static constexpr std::uint32_t ALIGNMENT_DELAY_MESSAGE = 1;
    static constexpr std::int32_t CONTROL_PERIOD = 64;

    struct State {
        bool bipolar = false;
        /// Cycles; in [0, 1) but for a negative rate, which leaves it below 0, or a rate that passes more than
        /// a cycle per control period, which leaves it above 1 until it has come down a cycle at a time.
        double phase = 0.0;
        /// The output of the next frame and its change per frame.
        float value = 0.0f;
        float increment = 0.0f;
        std::int32_t alignmentDelay = 0;
        /// Frames to the next control point.
        std::int32_t countdown = 0;
    };

    /// With a generator of its own, taken from the shared one. Throws std::bad_alloc, and
    /// base::core::RuntimeException for an oversampling shift out of range.
    explicit LfoAtomProcessor(const engine::ProcessorPortLayout& layout);
    /// With the given generator, so that a test can replay its draws.
    LfoAtomProcessor(const engine::ProcessorPortLayout& layout, platform::RandomState random);

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    /// Every inport above the shape.
    bool isInportOptional(std::uint32_t index) const override;
    /// The process function; none for a layout whose ports are not of the members' kinds.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// BIPOLAR_MESSAGE and ALIGNMENT_DELAY_MESSAGE; other ids and malformed messages are ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// The atom's settings as the processor starts with them. Off the audio thread, before it runs.
    void setSettings(bool bipolar, std::int32_t alignmentDelay) noexcept;

    const State& getState() const noexcept { return mState; }
    const LfoRandomSource& getRandomSource() const noexcept { return mRandom; }

private:
    struct Block;

    void process(const engine::Context* context);
    /// The control point at frame: the new phase, the shape there, and the run of the next 64 frames.
    void controlPoint(const Block& block, std::uint32_t frame, bool retriggered) noexcept;
    double syncedPhase(const Block& block, std::uint32_t frame, double rate) const noexcept;

    engine::AudioInport mRate;
    engine::DiscreteParameterInport mShape;
    engine::EventInport mRetrigger;
    engine::DiscreteParameterInport mSync;
    engine::AudioInport mOffset;
    engine::DiscreteParameterInport mFreeRun;
    engine::AudioOutport mOutput;
    State mState;
    LfoRandomSource mRandom;
    bool mPortsFit;
};

} // namespace kst::common_atoms
