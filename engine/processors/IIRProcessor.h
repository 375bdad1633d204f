// engine/processors/IIRProcessor.h — the biquad: filters 1, 2, 4 or 8 channels of audio in double precision
// (transposed direct form II) with the coefficients of the biquad coefficient stream, moving linearly to each
// new set over the frames its event asks for. It passes the input through untouched while its target is the
// identity and no ramp runs, or while it is switched off; a ramp keeps running through those frames and ends
// exactly on its target, so a filter switched back on never keeps halfway coefficients.
//
// Inports: 0 the signal, 1 the coefficients (BiquadEvent value stream), 2 the enable switch (BoolEvent value
// stream, optional; enabled while unconnected). Outport 0: the filtered signal. Before the first coefficient
// event every coefficient is 0, so the output is silent. Built from a port layout (the first inport's and the
// first outport's type codes give the channel counts); runs on the audio thread and never allocates there.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace engine {

class IIRProcessor final : public FixedPortsProcessor<IIRProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 3;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint32_t SIGNAL_INPORT = 0;
    static constexpr std::uint32_t COEFFICIENTS_INPORT = 1;
    static constexpr std::uint32_t ENABLE_INPORT = 2;

    /// Throws std::bad_alloc, and base::core::RuntimeException for an oversampling shift out of range.
    explicit IIRProcessor(const ProcessorPortLayout& layout);

    Inport* getInport(std::uint32_t index) override;
    Outport* getOutport(std::uint32_t index) override;
    bool isInportOptional(std::uint32_t index) const override;
    /// The process function of 1, 2, 4 or 8 channels, each with its own state and the same coefficients; any
    /// other channel count ends the process ("Unreachable").
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

private:
    /// a1, a2, b0, b1, b2.
    static constexpr std::uint32_t COEFFICIENTS = 5;

    template <std::uint32_t CHANNELS>
    void process(const Context* context);
    void readEnable() noexcept;
    void readCoefficients() noexcept;
    /// One frame of a running ramp; its last frame lands on the target.
    void stepRamp() noexcept;
    /// Frames that pass while the filter does not run still count down a ramp.
    void elapseRamp(std::uint32_t frames) noexcept;

    AudioInport mSignal;
    DiscreteParameterInport mCoefficientsIn;
    DiscreteParameterInport mEnable;
    AudioOutport mOutput;
    std::int32_t mChannels;
    double mState1[8] = {};
    double mState2[8] = {};
    double mCoefficients[COEFFICIENTS] = {};
    double mIncrements[COEFFICIENTS] = {};
    double mTargets[COEFFICIENTS] = {};
    bool mIdentity = false;
    bool mEnabled = true;
    std::int32_t mFramesLeft = 0;
};

} // namespace engine
