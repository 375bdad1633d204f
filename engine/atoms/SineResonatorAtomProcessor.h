// engine/atoms/SineResonatorAtomProcessor.h — one voice's struck sine: each trigger (inport 0, FloatEvent records)
// restarts a basic parabolic sine at its peak with the trigger's value as amplitude, which then falls to 1 % over
// the decay time (inport 2, seconds). The frequency (inport 1, Hz, or MIDI note numbers with the exponential-pitch
// flag) and the decay time are read every eighth frame of the processor's life, and worked out again only when
// they changed. Without triggers and amplitude the output (outport 0) is a constant 0 and nothing is computed.
//
// Built and given the flag on the document thread; processes, stops and takes the flag (message 0, one bool) on
// the audio thread without locks or allocation: at most one exp2f and one pow per control update.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {
class Arguments;
struct Context;
} // namespace engine

namespace kst::common_atoms {

class SineResonatorAtomProcessor final : public engine::FixedPortsProcessor<SineResonatorAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 3;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t TRIGGER_INPORT = 0;
    static constexpr std::uint32_t FREQUENCY_INPORT = 1;
    static constexpr std::uint32_t DECAY_TIME_INPORT = 2;
    static constexpr std::uint32_t SET_EXPONENTIAL_PITCH_MESSAGE = 0;
    /// Frames from one control update to the next.
    static constexpr std::int32_t CONTROL_PERIOD = 8;

    struct State {
        std::uint32_t phase = 0;
        std::uint32_t increment = 0;
        float amplitude = 0.0f;
        /// The amplitude's factor per frame, at most 1.
        float decayMultiplier = 0.0f;
        /// The inputs the increment and the multiplier were worked out from.
        float lastFrequencyInput = 0.0f;
        float lastDecayInput = 0.0f;
        /// Frames until the next control update.
        std::int32_t countdown = 0;
    };

    /// Throws std::bad_alloc, and base::core::RuntimeException for an oversampling shift out of range.
    explicit SineResonatorAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// Silent from the next frame: phase and amplitude 0, the cached inputs and the countdown kept.
    void stop() override;

    /// Document thread, before the processor is installed.
    void setExponentialPitch(bool exponential) noexcept { mExponentialPitch = exponential; }
    bool isExponentialPitch() const noexcept { return mExponentialPitch; }
    const State& getState() const noexcept { return mState; }

private:
    void process(const engine::Context* context);
    void update(const engine::Context& context, std::uint32_t frame) noexcept;

    engine::EventInport mTrigger;
    engine::AudioInport mFrequency;
    engine::AudioInport mDecayTime;
    engine::AudioOutport mOutput;
    State mState;
    bool mExponentialPitch = false;
};

} // namespace kst::common_atoms
