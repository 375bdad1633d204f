// engine/atoms/MathAtomProcessors.h — the processors of the math atoms: one function applied to an audio signal
// (e^x, ln x, sin x, 1/x), a range limit between two signals, and a conversion between numeric domains. Each
// has one process function and keeps nothing between blocks.
//
// Inport 0 the signal (the limit range: 0 and 1 the signal and the lower limit, which the result does not tell
// apart, 2 the upper limit), all audio; outport 0 audio of (block size << shift) frames, its channel count from
// the description's first outport code. A constant input costs one vector of 8 floats and gives a constant
// output. An input of the outport's channel count is taken as it is, a mono one is widened to every channel;
// any other input, a missing one or one of 64-bit samples makes the output a constant 0.
//
// Built (and the domains set) on the document thread; processes and handles messages on the audio thread
// without locks or allocation.
#pragma once

#include "engine/graph/Inport.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <array>
#include <cstdint>

namespace engine {
class AudioBuffer;
struct Context;
} // namespace engine

namespace kst::common_atoms {

/// Audio inports and one audio outport; P's processf renders a block.
template <class P, std::uint32_t INPORTS>
class MathAtomProcessor : public engine::FixedPortsProcessor<P> {
public:
    static constexpr std::uint32_t INPORT_COUNT = INPORTS;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;

    engine::Inport* getInport(std::uint32_t index) override
    {
        return index < INPORTS ? &mInputs[index] : nullptr;
    }
    engine::Outport* getOutport(std::uint32_t index) override { return index == 0 ? &mOutput : nullptr; }
    /// P's processf; none without an output buffer (no engine, or a description without outports).
    engine::ProcessableAndProcessFunc chooseProcessFunc(engine::ProcessableOptions* options) override;

protected:
    /// Throws std::bad_alloc, and base::core::RuntimeException for an oversampling shift out of range.
    explicit MathAtomProcessor(const engine::ProcessorPortLayout& layout);

    std::array<engine::AudioInport, INPORTS> mInputs;
    engine::AudioOutport mOutput;
};

/// out = e^x, to 21 bits.
class ExponentialProcessor final : public MathAtomProcessor<ExponentialProcessor, 1> {
public:
    explicit ExponentialProcessor(const engine::ProcessorPortLayout& layout) : MathAtomProcessor(layout) {}

    void processf(const engine::Context* context);
};

/// out = ln x, to 21 bits: −∞ for 0, NaN below.
class LogarithmProcessor final : public MathAtomProcessor<LogarithmProcessor, 1> {
public:
    explicit LogarithmProcessor(const engine::ProcessorPortLayout& layout) : MathAtomProcessor(layout) {}

    void processf(const engine::Context* context);
};

/// out = sin x (radians), to 21 bits.
class SineProcessor final : public MathAtomProcessor<SineProcessor, 1> {
public:
    explicit SineProcessor(const engine::ProcessorPortLayout& layout) : MathAtomProcessor(layout) {}

    void processf(const engine::Context* context);
};

/// out = 1 / x: +∞ for +0.
class ReciprocalProcessor final : public MathAtomProcessor<ReciprocalProcessor, 1> {
public:
    explicit ReciprocalProcessor(const engine::ProcessorPortLayout& layout) : MathAtomProcessor(layout) {}

    void processf(const engine::Context* context);
};

/// out = min(max(in0, in1), in2). A NaN on inport 0 gives inport 1's sample, a NaN after the maximum the upper
/// limit's, as the vector instructions do.
class LimitRangeProcessor final : public MathAtomProcessor<LimitRangeProcessor, 3> {
public:
    static constexpr std::uint32_t UPPER_LIMIT_INPORT = 2;

    explicit LimitRangeProcessor(const engine::ProcessorPortLayout& layout) : MathAtomProcessor(layout) {}

    void processf(const engine::Context* context);
};

/// The signal moved from one "kestrel_core.numeric_domain" to another (engine/node/ValueConversion.h) at the
/// block's sample rate. An ordinal outside 0..8 counts as "linear": an unknown source converts from the signal
/// itself, an unknown destination gives the linear value.
class DomainConverterAtomProcessor final : public MathAtomProcessor<DomainConverterAtomProcessor, 1> {
public:
    /// One int32 ordinal each.
    static constexpr std::uint32_t SOURCE_DOMAIN_MESSAGE = 0;
    static constexpr std::uint32_t DESTINATION_DOMAIN_MESSAGE = 1;

    explicit DomainConverterAtomProcessor(const engine::ProcessorPortLayout& layout) : MathAtomProcessor(layout) {}

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
    void processf(const engine::Context* context);

    /// Document thread, before the processor is installed.
    void setDomains(std::int32_t source, std::int32_t destination) noexcept
    {
        mSource = source;
        mDestination = destination;
    }
    std::int32_t getSourceDomain() const noexcept { return mSource; }
    std::int32_t getDestinationDomain() const noexcept { return mDestination; }

private:
    std::int32_t mSource = 0;
    std::int32_t mDestination = 0;
};

} // namespace kst::common_atoms
