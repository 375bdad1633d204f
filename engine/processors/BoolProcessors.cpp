/*
 * Produces and combines streams of boolean events, block by block. A value set by message waits in
 * the attribute processor until its next block writes it as an event; a later block with nothing
 * waiting switches the processor off until another message arrives. The expression processor walks
 * its input streams together in time order, updates the bytes its expression tree points at, and
 * evaluates the tree after each step. Those bytes and the last result persist between blocks, so a
 * block without changes needs no evaluation. The tree must be set before a process function can be
 * chosen.
 */
#include "engine/processors/BoolProcessors.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/PortTypeCode.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <limits>

namespace engine {

namespace {

constexpr std::uint16_t ATTRIBUTE_CAPACITY = 8;
constexpr std::int32_t NO_EVENT = std::numeric_limits<std::int32_t>::max();

/// The output's BoolEvent buffer, null when the layout gave another kind.
EventBuffer<BoolEvent>* boolEvents(Outport* outport) noexcept
{
    auto* events = dynamic_cast<DiscreteParameterOutport*>(outport);
    EventBufferBase* buffer = events != nullptr ? events->getBuffer() : nullptr;
    // The record size is compared before the typed view is taken, so records of another size are
    // never read or written as BoolEvent. A null outport also ends here as null, because
    // dynamic_cast passes null through.
    return buffer != nullptr && buffer->getElementSize() == sizeof(BoolEvent) ? events->getEvents<BoolEvent>()
                                                                                : nullptr;
}

} // namespace

BoolAttributeProcessor::BoolAttributeProcessor(const ProcessorPortLayout&)
    : mOutput(createEventBuffer(BOOL_EVENT_PORT_CODE, ATTRIBUTE_CAPACITY))
{
    mOutput.getEvents<BoolEvent>()->add(BoolEvent{0, 0});
}

Inport* BoolAttributeProcessor::getInport(std::uint32_t)
{
    return nullptr;
}

Outport* BoolAttributeProcessor::getOutport(std::uint32_t index)
{
    return index == 0 ? &mOutput : nullptr;
}

void BoolAttributeProcessor::handleMessage(std::uint32_t messageId, Arguments* arguments)
{
    if (messageId != SET_VALUE_MESSAGE || arguments == nullptr || arguments->getCount() < 1) {
        return;
    }
    // Only the latest value is kept: true followed by false before the next block gives a single
    // event, false. An enabled processor finds mPending in its next process call, so only a
    // disabled one has to be switched on.
    mValue = arguments->getBool(0);
    mPending = true;
    if (isDisabled()) {
        setDisabled(false);
        updateProcessFunc(nullptr);
    }
}

ProcessableAndProcessFunc BoolAttributeProcessor::chooseProcessFunc(ProcessableOptions*)
{
    return ProcessableAndProcessFunc::of(this, &BoolAttributeProcessor::process);
}

void BoolAttributeProcessor::process(const Context*)
{
    mOutput.beginBlock();
    if (mPending) {
        mPending = false;
        mOutput.getEvents<BoolEvent>()->add(BoolEvent{0, static_cast<std::uint8_t>(mValue)});
        return;
    }
    // Switching off waits for a block with nothing pending, so that beginBlock has run once more
    // after the change was written. Doing it in the writing block would skip that call and leave
    // the change standing in the buffer.
    setDisabled(true);
    updateProcessFunc(nullptr);
}

BoolExpressionProcessor::BoolExpressionProcessor(const ProcessorPortLayout& layout)
{
    createPorts(layout);
}

std::unique_ptr<BoolExpression> BoolExpressionProcessor::parse(const char* text, const std::uint8_t* values)
{
    return parseBoolExpression(text, values);
}

void BoolExpressionProcessor::setExpression(const char* text)
{
    // The tree keeps pointers into mValues. The array has a byte for each letter a to h, although
    // processf writes four at most; e to h therefore stay 0 and read as false.
    mExpression = parse(text, mValues);
    // With the inputs still at 0, "a&b" starts as false, while "!a" would start as true.
    mOutput = mExpression->evaluate();
    if (EventBuffer<BoolEvent>* events = boolEvents(getOutport(0))) {
        events->add(BoolEvent{0, static_cast<std::uint8_t>(mOutput)});
    }
}

void BoolExpressionProcessor::onInportConnected(std::uint32_t index)
{
    DynamicPortsProcessor::onInportConnected(index);
    updateProcessFunc(nullptr);
}

void BoolExpressionProcessor::onInportDisconnected(std::uint32_t index)
{
    DynamicPortsProcessor::onInportDisconnected(index);
    updateProcessFunc(nullptr);
}

ProcessableAndProcessFunc BoolExpressionProcessor::chooseProcessFunc(ProcessableOptions*)
{
    for (std::uint32_t i = 0; i < getNumInports(); ++i) {
        if (!getInport(i)->isConnected()) {
            return {};
        }
    }
    // Without an expression or a stream to write there is nothing to evaluate into.
    if (mExpression == nullptr || boolEvents(getOutport(0)) == nullptr) {
        return {};
    }
    return ProcessableAndProcessFunc::of(this, &BoolExpressionProcessor::processf);
}

void BoolExpressionProcessor::processf(const Context*)
{
    auto& output = static_cast<DiscreteParameterOutport&>(*getOutport(0));
    // This comes before every return, so the output also enters a new block when no input changed.
    output.beginBlock();
    const std::uint32_t inports = getNumInports();
    const EventBufferBase* buffers[MAX_INPORTS] = {};
    bool changed = false;
    for (std::uint32_t i = 0; i < std::min(inports, MAX_INPORTS); ++i) {
        const EventBufferBase* buffer = static_cast<EventInport*>(getInport(i))->getBuffer();
        // Only BoolEvent streams are read; another record size counts as a stream without events.
        buffers[i] = buffer != nullptr && buffer->getElementSize() == sizeof(BoolEvent) ? buffer : nullptr;
        changed = changed || (buffers[i] != nullptr && buffers[i]->hasValueChange());
    }
    if (!changed) {
        return;
    }
    if (inports < 2 || inports > MAX_INPORTS) {
        BASE_ASSERT(false, "Not implemented");
        return;
    }
    // A carried first record is skipped because it is no change in this block; mValues[i] keeps
    // what earlier blocks stored. A first record with an ordinary time is read like the others.
    std::uint32_t positions[MAX_INPORTS] = {};
    for (std::uint32_t i = 0; i < inports; ++i) {
        positions[i] = buffers[i] != nullptr && buffers[i]->getCount() != 0 &&
                               buffers[i]->getTime(0) == CARRIED_VALUE_TIME
                           ? 1
                           : 0;
    }
    const auto nextTime = [&](std::uint32_t i) {
        return buffers[i] == nullptr || positions[i] >= buffers[i]->getCount() ? NO_EVENT
                                                                                : buffers[i]->getTime(positions[i]);
    };
    EventBuffer<BoolEvent>& events = *output.getEvents<BoolEvent>();
    for (;;) {
        std::int32_t time = NO_EVENT;
        for (std::uint32_t i = 0; i < inports; ++i) {
            time = std::min(time, nextTime(i));
        }
        if (time == NO_EVENT) {
            return;
        }
        // All inputs with a record at this time are updated before evaluating, which avoids false
        // intermediate results. For "a&b" with a = 1 and b = 0, a falling and b rising both at 20
        // give one evaluation, 0&1, and no event. Each input gives up one record per round, so a
        // second record at 20 in the same stream takes another round at 20.
        for (std::uint32_t i = 0; i < inports; ++i) {
            if (nextTime(i) == time) {
                mValues[i] = static_cast<const BoolEvent*>(buffers[i]->getRecord(positions[i]++))->value;
            }
        }
        const bool result = mExpression->evaluate();
        if (result != mOutput) {
            events.add(BoolEvent{time, static_cast<std::uint8_t>(result)});
        }
        mOutput = result;
    }
}

BoolAndProcessor::BoolAndProcessor(const ProcessorPortLayout& layout) : BoolExpressionProcessor(layout)
{
    // The base constructor has already made the ports, which setExpression needs to append the
    // first result to outport 0.
    setExpression("a&b");
}

BoolOrProcessor::BoolOrProcessor(const ProcessorPortLayout& layout) : BoolExpressionProcessor(layout)
{
    setExpression("a|b");
}

} // namespace engine
