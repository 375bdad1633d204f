// engine/mixer/internal/StripParts.h — the small steps the strip, its sends and the track strip share: their
// processors' layouts, connecting a part that may be missing, running a part only when it chose a function, and
// taking a delay from the model or a message. Private to the mixer domain.
#pragma once

#include "engine/model/core/DelayMessageMaker.h"

#include "engine/processors/BoolProcessors.h"
#include "engine/processors/FixedDelayProcessor.h"
#include "engine/graph/Arguments.h"
#include "engine/graph/PortTypeCode.h"
#include "engine/graph/Processor.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace kst::core::mixer_parts {

static_assert(DelayMessageMaker::MAX_DELAY == engine::FixedDelayProcessor::MAX_DELAY, "one longest line");

constexpr std::int32_t MONO = 0;
constexpr std::int32_t STEREO = 1;
constexpr std::int32_t BOOL_STREAM = engine::BOOL_EVENT_PORT_CODE;

inline engine::ProcessorPortLayout layout(std::vector<std::int32_t> inports, std::vector<std::int32_t> outports)
{
    return {0, std::move(inports), std::move(outports)};
}

/// Connects the inport to outport, or disconnects it for null.
inline void connectOrDisconnect(engine::Processor& processor, std::uint32_t index, const engine::Outport* outport)
{
    if (outport != nullptr) {
        processor.connectInport(index, outport);
    } else {
        processor.disconnectInport(index);
    }
}

/// Outport 0 of a part that may be missing.
inline const engine::Outport* outportOf(engine::Processable* part)
{
    return part != nullptr ? part->getOutport(0) : nullptr;
}

inline bool hasProcessFunc(const engine::Processable* part) noexcept
{
    return part != nullptr && !part->getProcessFunc().isNull();
}

inline void runIfChosen(const engine::Processable* part, const engine::Context* context)
{
    if (part != nullptr) {
        part->runIfChosen(context);
    }
}

/// Chooses the node's function again; when the choice changed, says so and tells the owner.
inline void rechooseAndTellOwner(engine::Processable& node)
{
    const engine::ProcessableAndProcessFunc before = node.getProcessFunc();
    node.refreshProcessFunc();
    if (!(node.getProcessFunc() == before)) {
        node.onProcessFuncChanged(node.getProcessFunc());
        if (engine::Processable* owner = node.getOwner()) {
            owner->updateProcessFunc(&node);
        }
    }
}

/// The stored delay a strip or send starts from: a negative one, or one beyond the longest line, is none.
inline std::int32_t storedDelay(std::int32_t frames) noexcept
{
    return frames > 0 && frames <= engine::FixedDelayProcessor::MAX_DELAY ? frames : 0;
}

/// A delay message for delay: one built off the audio thread swaps its line in; a bare value the line cannot
/// take is ignored by the processor.
inline void applyDelayMessage(engine::FixedDelayProcessor& delay, engine::Arguments& arguments)
{
    delay.handleMessage(engine::FixedDelayProcessor::SET_DELAY_MESSAGE, &arguments);
    delay.updateProcessFunc(&delay);
}

/// An expression processor over inports boolean streams, made through its factory, its text parsed and its first
/// value written. Throws std::bad_alloc.
inline std::unique_ptr<engine::BoolExpressionProcessor> makeExpression(std::uint32_t inports, const char* text)
{
    std::unique_ptr<engine::BoolExpressionProcessor> expression(static_cast<engine::BoolExpressionProcessor*>(
        engine::ProcessorCreatorSingleton<engine::BoolExpressionProcessor>::instance().create(
            layout(std::vector<std::int32_t>(inports, BOOL_STREAM), {BOOL_STREAM}))));
    expression->setExpression(text);
    return expression;
}

} // namespace kst::core::mixer_parts
