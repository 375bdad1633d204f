// engine/processors/BoolProcessors.h — the processors of boolean value streams (BoolEvent, event 0 the
// value at the block's start, later events its changes): the attribute processor turns a value set by message
// into a stream and switches itself off once the change is carried; the expression processor merges two to four
// input streams in time order and writes the value of its expression (BoolExpression.h) where it changes; the
// and and or processors are expression processors with "a&b" and "a|b". Expressions are set off the audio
// thread before processing; process functions and messages run on the audio thread and allocate only when an
// output buffer has to grow.
#pragma once

#include "engine/processors/BoolExpression.h"
#include "engine/graph/DynamicPortsProcessor.h"
#include "engine/graph/Outport.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <memory>

namespace engine {

/// No inports; outport 0 the value stream, holding (0, false) from construction.
class BoolAttributeProcessor final : public FixedPortsProcessor<BoolAttributeProcessor> {
public:
    static constexpr std::uint32_t INPORT_COUNT = 0;
    static constexpr std::uint32_t OUTPORT_COUNT = 1;
    /// One argument: the value (bool).
    static constexpr std::uint32_t SET_VALUE_MESSAGE = 1;

    /// Throws std::bad_alloc.
    explicit BoolAttributeProcessor(const ProcessorPortLayout& layout);

    Inport* getInport(std::uint32_t index) override;
    Outport* getOutport(std::uint32_t index) override;
    /// Writes the value in the next block, switching the processor on for it.
    void handleMessage(std::uint32_t messageId, Arguments* arguments) override;
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

private:
    void process(const Context* context);

    DiscreteParameterOutport mOutput;
    bool mValue = false;
    bool mPending = false;
};

/// Inports 0 to n − 1 (n from 2 to 4) feed the values a, b, c, d; outport 0 carries the result. Runs only while
/// every inport is connected.
class BoolExpressionProcessor : public DynamicPortsProcessor {
public:
    /// Throws std::bad_alloc, and base::core::RuntimeException for a layout code that makes no port.
    explicit BoolExpressionProcessor(const ProcessorPortLayout& layout);

    /// The tree of the text over the values; see parseBoolExpression.
    static std::unique_ptr<BoolExpression> parse(const char* text, const std::uint8_t* values);
    /// Parses the text against this processor's values, evaluates it and appends the result at time 0.
    /// Off the audio thread, before processing. Throws std::bad_alloc.
    void setExpression(const char* text);

    void onInportConnected(std::uint32_t index) override;
    void onInportDisconnected(std::uint32_t index) override;
    ProcessableAndProcessFunc chooseProcessFunc(ProcessableOptions* options) override;

    bool getOutput() const noexcept { return mOutput; }

private:
    static constexpr std::uint32_t MAX_INPORTS = 4;

    void processf(const Context* context);

    std::unique_ptr<BoolExpression> mExpression;
    std::uint8_t mValues[8] = {};
    bool mOutput = false;
};

class BoolAndProcessor final : public BoolExpressionProcessor {
public:
    explicit BoolAndProcessor(const ProcessorPortLayout& layout);
};

class BoolOrProcessor final : public BoolExpressionProcessor {
public:
    explicit BoolOrProcessor(const ProcessorPortLayout& layout);
};

} // namespace engine
