// engine/atoms/ExponentialDecayAtomProcessor.h — one voice's one-shot envelope: each trigger value starts it
// afresh, rising from the current value towards the trigger's (at once without an attack time) and from there
// falling exponentially, to 1/100 after the decay time. The rise approaches 1.5, so a trigger above 1.5 holds
// 1.5 until the next one, and a trigger below the current value lowers it at once.
//
// Inport 0 trigger records (FloatEvent; each is taken in the frame its time falls in, those of negative time
// not at all), inport 1 the decay time and inport 2, optional, the attack time (seconds, audio, read at the
// block's first frame). Outport 0 the envelope, one channel. Built off the audio thread; processes on it
// without locks or allocation.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace kst::common_atoms {

class ExponentialDecayAtomProcessor final : public engine::FixedPortsProcessor<ExponentialDecayAtomProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 3;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t TRIGGER_INPORT = 0;
    static constexpr std::uint32_t DECAY_TIME_INPORT = 1;
    static constexpr std::uint32_t ATTACK_TIME_INPORT = 2;

    struct State {
        /// The last value written.
        float value = 0.0f;
        /// The peak of the current envelope.
        float target = 0.0f;
        bool decaying = false;
    };

    /// Throws std::bad_alloc, and base::core::RuntimeException for an oversampling shift out of range.
    explicit ExponentialDecayAtomProcessor(const engine::ProcessorPortLayout& layout);

    engine::Inport* getInport(std::uint32_t index) override;
    engine::Outport* getOutport(std::uint32_t index) override;
    /// The attack time only: without it the rise is instant.
    bool isInportOptional(std::uint32_t index) const override;
    /// The process function; none for a layout whose first ports are not an event stream, audio and, when there,
    /// audio, with an audio outport.
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;
    /// Back to 0, falling; the peak stays.
    void start() override;

    const State& getState() const noexcept { return mState; }

private:
    void process(const engine::Context* context);

    engine::EventInport mTrigger;
    engine::AudioInport mDecayTime;
    engine::AudioInport mAttackTime;
    engine::AudioOutport mOutput;
    State mState;
    bool mPortsFit;
    bool mFused;
};

} // namespace kst::common_atoms
