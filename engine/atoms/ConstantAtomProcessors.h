// engine/atoms/ConstantAtomProcessors.h — the processors of the constant atoms. Add and multiply apply their
// constant to the input every block (a constant input stays constant); the value processor writes its constant
// once and sleeps; the boolean and integer processors emit their value as an event at frame 0, carry it into
// the next block as the value before it, and sleep. Message 0 (one value) sets the constant and wakes a sleeping
// processor for as many blocks as its output needs.
//
// Built on the document thread (setConstant before installation); processes and handles messages on the audio
// thread without locks or allocation.
#pragma once

#include "engine/dsp/AudioBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>

namespace kst::common_atoms {

/// A constant applied to, or making, audio: inport 0 the input (none for the value processor), outport 0 an
/// output of its own with the first outport code's channel count. P's processf renders a block.
template <class P, std::uint32_t INPORTS>
class ConstantAudioProcessor : public engine::FixedPortsProcessor<P> {
public:
    static constexpr std::uint32_t INPORT_COUNT = INPORTS;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    /// One number (a double from the atom).
    static constexpr std::uint32_t SET_CONSTANT_MESSAGE = 0;

    engine::Inport* getInport(std::uint32_t index) override
    {
        return INPORTS != 0 && index == 0 ? &mInput : nullptr;
    }
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOutput : nullptr; }
    /// Message 0 sets the constant; a sleeping processor wakes for a block.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    /// P's processf, none without an output buffer (no engine).
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    void setConstant(float constant) noexcept { mConstant = constant; }
    float getConstant() const noexcept { return mConstant; }

protected:
    /// Throws std::bad_alloc, and base::core::RuntimeException for an oversampling shift out of range.
    explicit ConstantAudioProcessor(const engine::ProcessorPortLayout& layout);

    /// The input when it has the output's channel count, both float; else null, and the output is silent.
    const engine::AudioBuffer* matchingInput() noexcept;

    engine::AudioInport mInput;
    engine::AudioOutport mOutput;
    float mConstant = 0.0f;
};

/// output = input + constant.
class ConstantAddProcessor final : public ConstantAudioProcessor<ConstantAddProcessor, 1> {
public:
    explicit ConstantAddProcessor(const engine::ProcessorPortLayout& layout) : ConstantAudioProcessor(layout) {}

    void processf(const engine::Context* context);
};

/// output = input × constant.
class ConstantMultiplyProcessor final : public ConstantAudioProcessor<ConstantMultiplyProcessor, 1> {
public:
    explicit ConstantMultiplyProcessor(const engine::ProcessorPortLayout& layout) : ConstantAudioProcessor(layout) {}

    void processf(const engine::Context* context);
};

/// A constant output, written in one block after creation and after each change; it sleeps in between.
class ConstantValueProcessor final : public ConstantAudioProcessor<ConstantValueProcessor, 0> {
public:
    explicit ConstantValueProcessor(const engine::ProcessorPortLayout& layout) : ConstantAudioProcessor(layout) {}

    void processf(const engine::Context* context);
};

/// A value stream of T (bool or int32) in records E: no inports, outport 0 a discrete-parameter outport with
/// room for 32 events, empty until the first block.
template <class P, class T, class E, std::int32_t CODE>
class ConstantEventProcessor : public engine::FixedPortsProcessor<P> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 0;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    static constexpr std::uint16_t CAPACITY = 32;
    /// One value of T.
    static constexpr std::uint32_t SET_VALUE_MESSAGE = 0;

    engine::Inport* getInport(std::uint32_t) override { return nullptr; }
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOutput : nullptr; }
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

    /// The value the next block emits; document thread, before installation.
    void setValue(T value) noexcept
    {
        mValue = value;
        mPending = true;
    }
    T getValue() const noexcept { return mValue; }
    bool isPending() const noexcept { return mPending; }

protected:
    /// Throws std::bad_alloc.
    explicit ConstantEventProcessor(const engine::ProcessorPortLayout& layout);

    void processf(const engine::Context* context);

private:
    engine::DiscreteParameterOutport mOutput;
    T mValue{};
    bool mPending = true;
};

class ConstantBooleanValueAtomProcessor final
    : public ConstantEventProcessor<ConstantBooleanValueAtomProcessor, bool, engine::BoolEvent, engine::BOOL_EVENT_PORT_CODE> {
public:
    explicit ConstantBooleanValueAtomProcessor(const engine::ProcessorPortLayout& layout)
        : ConstantEventProcessor(layout)
    {
    }
};

class ConstantIntegerValueAtomProcessor final
    : public ConstantEventProcessor<ConstantIntegerValueAtomProcessor, std::int32_t, engine::IntEvent, engine::INT_VALUE_PORT_CODE> {
public:
    explicit ConstantIntegerValueAtomProcessor(const engine::ProcessorPortLayout& layout)
        : ConstantEventProcessor(layout)
    {
    }
};

} // namespace kst::common_atoms
