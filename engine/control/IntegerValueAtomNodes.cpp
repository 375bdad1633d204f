/*
 * Turns a whole-number value, or an index into a list of ids, into a stream of integer events. A
 * block opens the stream with beginBlock, takes the inport's event, plays automation or applies
 * modulation, and closes through finishBlock, which publishes the value and may park the node.
 * Values reach the stream through emit, except the inport's, which takeEventInput writes itself;
 * both record the value in mLastEmitted, while mLastOutput holds what the stream last carried. A
 * refresh or an item-id message sets the range before the value, as an index means nothing without
 * its items.
 */
#include "engine/control/IntegerValueAtomNodes.h"

#include "engine/control/BooleanValueAtomNode.h"
#include "engine/control/DiscreteValueProcessors.h"
#include "engine/control/ValueNodeSetUp.h"

#include "engine/model/core/BooleanValueAtom.h"
#include "engine/model/core/IndexedValueAtom.h"
#include "engine/model/core/IntegerValueAtom.h"
#include "engine/model/core/IntegerValueType.h"
#include "engine/model/core/NodeFactories.h"

#include "engine/node/ItemIdList.h"

#include "engine/graph/Engine.h"
#include "engine/graph/PortTypeCode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace kst::core {

namespace {

// Stands for no value emitted yet: finishBlock publishes nothing while mLastEmitted holds it.
// forgetLastEmittedValue in the header writes the same number, so the two must change together.
constexpr std::int32_t NONE_EMITTED = std::numeric_limits<std::int32_t>::min();

} // namespace

// The last value, the last emitted value and the last output all start at NONE_EMITTED; the first
// refresh that finds its atom replaces the value through resetTo.
AbstractIntegerValueAtomNode::AbstractIntegerValueAtomNode(ValueAtom& atom, std::int32_t resetMarker, bool indexed)
    : ValueAtomNodeWithDiscreteAutomation(atom, 0, resetMarker),
      mModulation(makeModulationBuffer()), mLastEmitted(NONE_EMITTED),
      mLastOutput(NONE_EMITTED), mResetMarker(resetMarker), mIndexed(indexed)
{
    setLastValue(NONE_EMITTED);
}

AbstractIntegerValueAtomNode::~AbstractIntegerValueAtomNode() = default;

engine::Outport* AbstractIntegerValueAtomNode::getOutport(std::uint32_t index)
{
    return index == 0 ? &mStream.getOutport() : nullptr;
}

std::uint32_t AbstractIntegerValueAtomNode::getOutportKind(std::uint32_t index) const
{
    return describedOrOwnOutportKind(index, static_cast<std::uint32_t>(engine::INT_VALUE_PORT_CODE));
}

void AbstractIntegerValueAtomNode::connectInport(std::uint32_t index, const engine::Outport* outport)
{
    // The wake is needed because finishBlock parks a node whose inport is unconnected, and a
    // parked node would not read its new source.
    if (index == 0 && reconnect(mInport, outport)) {
        wakeIfIdle();
    }
}

// The order matters: emit looks the value up in the items, so a choice must hold its new ids
// before this call, and the block must be begun before anything is written to the stream. An index
// of -1 has no output, so emit then adds nothing.
void AbstractIntegerValueAtomNode::resetTo(std::int32_t minimum, std::int32_t maximum, std::int32_t value) noexcept
{
    setRange(minimum, maximum);
    setValue(value, INTERNAL, 0);
    mStream.getOutport().beginBlock();
    emit(engine::CARRIED_VALUE_TIME, value);
}

// Inline in the modulated block's loop, where a value changes every few frames; every call is in this file.
inline void AbstractIntegerValueAtomNode::emit(std::int32_t time, std::int32_t value) noexcept
{
    const std::optional<std::int32_t> output = outputOf(value);
    if (!output.has_value()) {
        return;
    }
    mStream.emit(time, *output, mLastOutput);
    // Recorded even where the output repeats: two indexes may share an id, and finishBlock
    // publishes the value, not the output.
    mLastEmitted = value;
}

std::int32_t AbstractIntegerValueAtomNode::stepAt(double limit, std::int32_t otherwise) const noexcept
{
    // NaN or an infinity is no usable limit, so the caller's own end of the range stands in.
    return std::isfinite(limit) ? stepInRange(limit, mMinimum, mMaximum) : otherwise;
}

void AbstractIntegerValueAtomNode::adjustBySteps(std::int32_t steps, EngineObjectNode* source, std::int32_t time,
                                                 double low, double high) noexcept
{
    if (!hasValues()) {
        return;
    }
    const std::int64_t lowStep = stepAt(low, mMinimum);
    const std::int64_t highStep = stepAt(high, mMaximum);
    // Summed in 64 bits, as a large step count could overflow 32. In a range of 0..10 with a
    // current value of 9, 5 steps give 14, which a high step of 10 brings down to 10.
    std::int64_t value = static_cast<std::int64_t>(getCurrentValue()) + steps;
    // The lower limit goes first, so the upper one wins should the two cross, a case std::clamp
    // leaves undefined. The result lies between 32-bit limits, so the cast below loses nothing.
    value = std::min(std::max(value, lowStep), highStep);
    addUserInput(source, time, static_cast<std::int32_t>(value));
}

void AbstractIntegerValueAtomNode::adjustByStepsFromUserInput(std::int32_t steps, EngineObjectNode* source,
                                                              std::int32_t time)
{
    adjustBySteps(steps, source, time, 0.0, 1.0);
}

void AbstractIntegerValueAtomNode::setValueFromUserInput(EngineObjectNode* source, std::int32_t time,
                                                         double normalizedValue)
{
    // An empty list has no value to map a normalized position to, so the input stops here.
    if (hasValues()) {
        ValueAtomNodeWithDiscreteAutomation::setValueFromUserInput(source, time, normalizedValue);
    }
}

const AbstractIntegerValueAtomNode::InputEvents* AbstractIntegerValueAtomNode::eventsToPlay() const noexcept
{
    return discreteEventsToPlay<engine::AutomationEvent<int>>(*this);
}

// Must run after beginBlock, as it may write an event, and before automation or modulation, which
// start from the value it sets. The test for values precedes std::clamp, which needs a minimum no
// greater than the maximum; an empty list has 0..-1.
void AbstractIntegerValueAtomNode::takeEventInput() noexcept
{
    const auto input = lastInputValue<engine::IntEvent>(mInport);
    if (!input.has_value() || !hasValues()) {
        return;
    }
    // Compared once clamped, so that a value outside the range is taken, and reported, once.
    const std::int32_t value = std::clamp(*input, mMinimum, mMaximum);
    // In a range of 0..10 an input of 15 becomes 10; a second 15 becomes 10 again and ends here,
    // with no further message.
    if (value == getCurrentValue()) {
        return;
    }
    setValue(value, PRESET_OR_EVENT_INPUT, 0);
    postValueMessage(*this, ENGINE_VALUE_MESSAGE, value);
    // Written at position 0 without emit, so both records are updated by hand; the emit that
    // follows then compares with this output. An index without an item leaves them as they were.
    if (const std::optional<std::int32_t> output = outputOf(getLastValue())) {
        mStream.getEvents().add({0, *output});
        mLastOutput = *output;
        mLastEmitted = getLastValue();
    }
}

void AbstractIntegerValueAtomNode::processPlain(const engine::Context*)
{
    const InputEvents* events = eventsToPlay();
    mStream.getOutport().beginBlock();
    takeEventInput();
    // With no automation to play, or while MANUAL_OVERRIDE is set, the value itself is offered at
    // position 0, and a repeated output adds no event.
    if (events == nullptr || hasFlag(MANUAL_OVERRIDE)) {
        emit(0, getLastValue());
    } else {
        for (std::uint16_t index = 0; index < events->getCount(); ++index) {
            if (hasValues()) {
                // An event outside the range plays as the nearest end: 12 in 0..10 plays as 10.
                const std::int32_t value = std::clamp((*events)[index].value, mMinimum, mMaximum);
                setOutputValue(value);
                emit((*events)[index].time, value);
            }
        }
    }
    finishBlock(true);
}

void AbstractIntegerValueAtomNode::processMonophonicModulation(const engine::Context* context)
{
    sumModulation(getModulationMappings(), *context, false, 0, *mModulation);
    processModulatedBlock(*context, mModulation->getSamples(), mModulation->isConstant());
}

void AbstractIntegerValueAtomNode::attachProcessor(engine::Processor* processor)
{
    if (auto* voice = dynamic_cast<AbstractIntegerValueAtomProcessor*>(processor)) {
        voice->configure(*this);
    }
}

void AbstractIntegerValueAtomNode::processPolyphonicModulation(const engine::Context* context)
{
    // The node's own block comes first, so its value and stream are up to date when the voices'
    // processors run.
    processMonophonicModulation(context);
    runVoiceProcessors(context);
}

void AbstractIntegerValueAtomNode::processModulatedBlock(const engine::Context& context, const float* modulation,
                                                         bool constant) noexcept
{
    const InputEvents* events = eventsToPlay();
    mStream.getOutport().beginBlock();
    takeEventInput();
    if (hasValues()) {
        const std::uint16_t count = events != nullptr ? events->getCount() : 0;
        // Nothing moves within such a block, so one value at position 0 covers it.
        if (count == 0 && constant) {
            emit(0, nearestWholeValue(getLastValue(), modulation[0], mMinimum, mMaximum));
        } else {
            // Capped because the modulation buffer holds one channel of the largest block; more
            // frames would read past its end.
            const auto frames = static_cast<std::int32_t>(
                std::min<std::uint32_t>(context.blockFrames, engine::Engine::MAX_BLOCK_FRAMES));
            // What emit would find without writing, tested here first: most frames repeat the last value.
            const bool endsHere = mStream.getOutport().getNext() == nullptr;
            // A step of 0 rereads modulation[0], the one value a constant sum provides.
            const std::size_t step = constant ? 0 : 1;
            std::uint16_t next = 0;
            // The conversions of the range made once, and of the base only when an event moves it.
            const WholeValueRange range(mMinimum, mMaximum);
            double base = getLastValue();
            // Event times count 256 to a frame: an event at 700 has 700 >> 8 = 2 and moves the
            // base at frame 2. A negative time shifts to a negative frame and so applies at frame
            // 0.
            for (std::int32_t frame = 0; frame < frames; ++frame) {
                // An event inside a frame, or before the block, takes effect at its frame.
                for (; next < count && ((*events)[next].time >> 8) <= frame; ++next) {
                    setOutputValue((*events)[next].value);
                    base = getLastValue();
                }
                const std::int32_t value = range.nearest(base, modulation[static_cast<std::size_t>(frame) * step]);
                if (value != mLastEmitted || !endsHere || mStream.getEvents().getCount() == 0) {
                    emit(frame * 256, value);
                }
            }
            // Events timed past the last frame still move the value, so the next block starts from
            // the latest of them.
            for (; next < count; ++next) {
                setOutputValue((*events)[next].value);
            }
        }
    }
    finishBlock(getModulationMappings().empty());
}

void AbstractIntegerValueAtomNode::finishBlock(bool mayPark) noexcept
{
    if (mLastEmitted != NONE_EMITTED) {
        publish(mLastEmitted);
    }
    // A node parks only when nothing is left to move its value: no mapping, no automation chain,
    // no connected inport, and a stream that did not change in this block.
    if (mayPark && getModulationMappings().empty() && getAutomationChain() == nullptr && mStream.isUnchanged() &&
        !mInport.isConnected()) {
        park();
    }
    endBlock();
}

IntegerValueAtomNode::IntegerValueAtomNode(IntegerValueAtom& atom) : AbstractIntegerValueAtomNode(atom, RESET_MARKER, false)
{
}

void IntegerValueAtomNode::refresh()
{
    AbstractIntegerValueAtomNode::refresh();
    auto* atom = dynamic_cast<IntegerValueAtom*>(getObject());
    if (atom == nullptr) {
        return;
    }
    const auto* type = dynamic_cast<const IntegerValueType*>(atom->getValueType());
    // Without a type the range is 0..0. A maximum below the minimum is raised to it: 5 and 3 give
    // 5..5, so hasValues holds for a number after each refresh.
    const std::int32_t minimum = type != nullptr ? type->getMin() : 0;
    const std::int32_t maximum = type != nullptr ? std::max(type->getMax(), minimum) : 0;
    resetTo(minimum, maximum, atom->getValue());
}

// No items are held yet, so the range becomes 0..-1 and hasValues is false until a refresh or an
// item-id message brings some.
IndexedValueAtomNode::IndexedValueAtomNode(IndexedValueAtom& atom) : AbstractIntegerValueAtomNode(atom, 0, true)
{
    takeItemRange();
}

void IndexedValueAtomNode::takeItemRange() noexcept
{
    setRange(0, static_cast<std::int32_t>(mItemIds.size()) - 1);
}

void IndexedValueAtomNode::refresh()
{
    AbstractIntegerValueAtomNode::refresh();
    auto* atom = dynamic_cast<IndexedValueAtom*>(getObject());
    if (atom == nullptr) {
        return;
    }
    mItemIds = atom->getItemIds();
    // With ids 7, 9 and 12 the range is 0..2, and an atom value of 9 gives index 1, whose output
    // is 9 again.
    resetTo(0, static_cast<std::int32_t>(mItemIds.size()) - 1, atom->indexOfItemId(atom->getValue()));
}

void IndexedValueAtomNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId != ITEM_IDS_MESSAGE) {
        AbstractIntegerValueAtomNode::handleMessage(messageId, arguments);
        return;
    }
    // The checks come before any change, so a malformed message leaves the items, the range and
    // the value as they were.
    if (arguments == nullptr || arguments->getCount() < 3 || arguments->getTag(2) != engine::Arguments::INT32) {
        BASE_ASSERT(false, "An item-id message without its ids and index");
        return;
    }
    auto* ids = dynamic_cast<ItemIdList*>(arguments->getCountedObject(1));
    if (ids == nullptr) {
        BASE_ASSERT(false, "An item-id message without its ids");
        return;
    }
    // The old ids go to the record and are freed with it on the document thread. The count is the list's own,
    // whatever the message says.
    ids->exchange(mItemIds);
    takeItemRange();
    // If ids 7, 9 become 9, 7, index 0 now outputs 9 and no longer 7, yet the modulated loop would
    // skip it as equal to mLastEmitted. mLastOutput is kept, so an id that stays the same adds no
    // event.
    forgetLastEmittedValue();   // its index may name another id now
    setValue(arguments->getInt32(2), INTERNAL, 0);
}

// Each entry ties an atom's type name to a function template that pairs the node class with its
// atom class; a new kind of discrete value needs its own entry here.
void installDiscreteValueNodeFactories()
{
    installDiscreteValueProcessorCreators();
    installNodeFactories({
        {"kestrel_core.boolean_value_atom", newValueNode<BooleanValueAtomNode, BooleanValueAtom>},
        {"kestrel_core.integer_value_atom", newValueNode<IntegerValueAtomNode, IntegerValueAtom>},
        {"kestrel_core.indexed_value_atom", newValueNode<IndexedValueAtomNode, IndexedValueAtom>},
    });
}

} // namespace kst::core
