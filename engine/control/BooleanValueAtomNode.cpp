/*
 * Renders a switch's value as a stream of boolean events, one block at a time. Steps and button
 * actions enter through addUserInput; each block then picks the events to play, opens the stream,
 * takes a value from the inport and emits. The plain path plays the events as they are, while the
 * modulated paths first sum the mappings into mModulation and weigh value and modulation against
 * the threshold. All emits share mLastEmitted and mEmitForced, and finishBlock ends every block
 * and parks a node that has nothing left to follow.
 */
#include "engine/control/BooleanValueAtomNode.h"

#include "engine/control/DiscreteValueProcessors.h"
#include "engine/control/ValueNodeSetUp.h"

#include "engine/model/core/BooleanValueAtom.h"

#include "engine/graph/Engine.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <cstdlib>

namespace kst::core {

BooleanValueAtomNode::BooleanValueAtomNode(BooleanValueAtom& atom)
    : ValueAtomNodeWithDiscreteAutomation(atom, atom.getValue(), false),
      mModulation(makeModulationBuffer()),
      mDeviceEnabledMode(atom.isDeviceEnabledSwitch())
{
    const bool value = atom.getValue();
    setLastValue(value);
    mStream.getOutport().beginBlock();
    // Added to the buffer directly, not through emit(), so mEmitForced stays true and the first
    // block sends the value again.
    mStream.getEvents().add({0, static_cast<std::uint8_t>(value)});
    setValue(value, INTERNAL, 0);
}

BooleanValueAtomNode::~BooleanValueAtomNode() = default;

engine::Outport* BooleanValueAtomNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mStream.getOutport() : nullptr;
}

std::uint32_t BooleanValueAtomNode::getOutportKind(std::uint32_t index) const
{
    return describedOrOwnOutportKind(index, static_cast<std::uint32_t>(engine::BOOL_EVENT_PORT_CODE));
}

void BooleanValueAtomNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    // finishBlock parks the node only while the inport is disconnected, so a new connection has to
    // wake it.
    if (index == 0 && reconnect(mInport, outport)) {
        wakeIfIdle();
    }
}

void BooleanValueAtomNode::adjustByStepsFromUserInput(std::int32_t steps, EngineObjectNode* source,
                                                      std::int32_t time)
{
    // The switch counts as 1 or 0 and the sum decides: on with -1 step gives 0, off; off with +1
    // gives 1, on; 0 steps keep the value. The 64-bit sum cannot overflow at the largest step
    // count.
    addUserInput(source, time, static_cast<std::int64_t>(steps) + (getCurrentValue() ? 1 : 0) > 0);
}

void BooleanValueAtomNode::handleHardwareAction(std::int32_t actionId, std::int32_t time, EngineObjectNode* source)
{
    switch (actionId) {
    // Two toggles of one block both invert the value the block began with: the second lands on the first.
    case TOGGLE: addUserInput(source, time, !getCurrentValue()); break;
    case SWITCH_ON: addUserInput(source, time, true); break;
    case SWITCH_OFF: addUserInput(source, time, false); break;
    default: break;
    }
}

const BooleanValueAtomNode::InputEvents* BooleanValueAtomNode::eventsToPlay() const noexcept
{
    return discreteEventsToPlay<engine::AutomationEvent<bool>>(*this);
}

void BooleanValueAtomNode::takeEventInput() noexcept
{
    const auto input = lastInputValue<engine::BoolEvent>(mInport);
    if (!input.has_value() || (*input != 0) == getCurrentValue()) {
        return;
    }
    const bool value = *input != 0;
    setValue(value, PRESET_OR_EVENT_INPUT, 0);
    postValueMessage(*this, ENGINE_VALUE_MESSAGE, value);
    emit(0, getLastValue());
}

void BooleanValueAtomNode::processPlain(const engine::Context*)
{
    const InputEvents* events = eventsToPlay();
    mStream.getOutport().beginBlock();
    // Needs the stream opened by beginBlock, as it may already emit at time 0.
    takeEventInput();
    if (events == nullptr || hasFlag(MANUAL_OVERRIDE)) {
        emit(0, getLastValue());
        mEmitForced = false;
    } else {
        for (std::uint16_t index = 0; index < events->getCount(); ++index) {
            const auto& event = (*events)[index];
            if (event.value != mLastEmitted) {
                setOutputValue(event.value);
                // Clearing the low 8 bits moves the event to the start of its frame: 0x1234
                // becomes 0x1200, frame 18.
                emit(event.time & ~0xFF, event.value);
            }
        }
    }
    finishBlock(true);
}

void BooleanValueAtomNode::processMonophonicModulation(const engine::Context* context)
{
    sumModulation(getModulationMappings(), *context, false, 0, *mModulation);
    processModulatedBlock(*context, mModulation->getSamples(), mModulation->isConstant());
}

void BooleanValueAtomNode::attachProcessor(engine::Processor* processor)
{
    if (auto* voice = dynamic_cast<BooleanValueAtomProcessor*>(processor)) {
        voice->configure(*this);
    }
}

void BooleanValueAtomNode::processPolyphonicModulation(const engine::Context* context)
{
    processMonophonicModulation(context);
    runVoiceProcessors(context);
}

void BooleanValueAtomNode::processModulatedBlock(const engine::Context& context, const float* modulation,
                                                 bool constant) noexcept
{
    const InputEvents* events = eventsToPlay();
    mStream.getOutport().beginBlock();
    takeEventInput();
    const float threshold = getThreshold();
    const std::uint16_t count = events != nullptr ? events->getCount() : 0;
    if (count == 0 && constant) {
        // Without events and with constant modulation one decision holds for the whole block, so
        // the frame loop is skipped.
        emit(0, switchedBy(getLastValue(), modulation[0], threshold));
    } else {
        const auto frames = static_cast<std::int32_t>(
            std::min<std::uint32_t>(context.blockFrames, engine::Engine::MAX_BLOCK_FRAMES));
        std::uint16_t next = 0;
        for (std::int32_t frame = 0; frame < frames; ++frame) {
            // An event inside a frame, or before the block, takes effect at its frame.
            for (; next < count && ((*events)[next].time >> 8) <= frame; ++next) {
                setOutputValue((*events)[next].value);
            }
            emit(frame * 256, switchedBy(getLastValue(), modulation[constant ? 0 : frame], threshold));
        }
        // Events past the last frame emit nothing here, but their values must still be taken over,
        // or the next block would start from an outdated one.
        for (; next < count; ++next) {
            setOutputValue((*events)[next].value);
        }
    }
    finishBlock(getModulationMappings().empty());
}

void BooleanValueAtomNode::finishBlock(bool mayPark) noexcept
{
    publish(mLastEmitted);
    // A parked node renders no blocks, so every source that could move the value must be absent
    // and the stream unchanged.
    if (mayPark && getModulationMappings().empty() && getAutomationChain() == nullptr && mStream.isUnchanged() &&
        !mInport.isConnected()) {
        park();
    }
    endBlock();
}

} // namespace kst::core
