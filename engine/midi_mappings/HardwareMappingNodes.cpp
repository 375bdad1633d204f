/*
 * Turns controller events into parameter changes and button actions. findControl yields a
 * control's node, whose handleEvent sorts an event by kind into a touch, button, absolute or
 * relative handler; faders, knobs and encoders then pass it to the parameter mappings in their
 * child list. An absolute mapping asks takesOver whether to set the value, while a relative one
 * adds the amount to the remainder of earlier movements. Touches go as messages to the parameters'
 * objects, and changed settings arrive through handleMessage.
 */
#include "engine/midi_mappings/HardwareMappingNodes.h"

#include "engine/midi_mappings/AbsoluteHardwareControlParameterMapping.h"

#include "engine/model/engine_configuration/HardwareControllerEvents.h"

#include "engine/node/NodeManager.h"
#include "engine/node/ProcessSettings.h"
#include "engine/node/ValueAtomNode.h"

#include "engine/graph/Arguments.h"

#include "base/core/Assert.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

namespace kst::core {

namespace {

/// Where a movement smaller than this of the parameter's normalized value counts as the control meeting it.
constexpr double CATCH_DISTANCE = 0.05;
/// Scaling stops this close to the end the control moves to, where the ratio would grow without bound.
constexpr double SCALING_END_DISTANCE = 0.01;
/// Lets a movement that falls just short of a whole number of steps through rounding still make them.
constexpr double STEP_TOLERANCE = 0.0001;

/// Whole steps of stepSize in movement, toward zero but for the tolerance, within the range of the count.
std::int32_t wholeSteps(double movement, double stepSize) noexcept
{
    // With a step size of 0.1, a movement of 0.29995 gives 3 steps, where a plain floor would give
    // 2; -0.25 gives -2. The step size must not be 0, which step() rules out.
    const double steps = movement > 0.0 ? std::floor((movement + STEP_TOLERANCE) / stepSize)
                                        : std::ceil((movement - STEP_TOLERANCE) / stepSize);
    // A tiny step size can give more steps than the count holds; a movement is never that large on purpose.
    constexpr auto LIMIT = static_cast<double>(std::numeric_limits<std::int32_t>::max());
    // The clamp has to come before the cast, as converting a double outside the int32 range is
    // undefined.
    return static_cast<std::int32_t>(std::clamp(steps, -LIMIT, LIMIT));
}

} // namespace

// The handleMessage methods ignore the result: a malformed message simply leaves the earlier
// setting in place.
bool readDoubleMessage(const engine::Arguments* arguments, double& value) noexcept
{
    if (arguments == nullptr || arguments->getCount() < 1 || arguments->getTag(0) != engine::Arguments::DOUBLE) {
        return false;
    }
    value = arguments->getDouble(0);
    return true;
}

void HardwareControlMappingsNode::handleEvent(std::int32_t kind, std::int32_t time, double value)
{
    using Event = engine_configuration::HardwareControllerEvent;
    switch (kind) {
    case Event::BEGIN_TOUCH:
        // Touches are a flag, not a count, so one end finishes the touch however many begins came
        // before it.
        if (!mTouched) {
            mTouched = true;
            beginTouch(time);
        }
        break;
    case Event::END_TOUCH:
        mTouched = false;
        endTouch(time);
        break;
    case Event::BUTTON_PRESSED:
    case Event::BUTTON_RELEASED: handleButton(kind == Event::BUTTON_PRESSED, time); break;
    case Event::ABSOLUTE_VALUE:
    case Event::RELATIVE_ADJUSTMENT:
        // A value from a broken mapping must not spoil the parameters it would move.
        if (!std::isfinite(value)) {
            break;
        }
        if (kind == Event::ABSOLUTE_VALUE) {
            handleAbsoluteValue(time, value);
        } else {
            handleRelativeAdjustment(time, value);
        }
        break;
    default:
        base::core::reportAbort(base::core::String("Illegal state: ") + "Unknown hardware controller event type",
                                "model-cpp/hardware/HardwareController", 126);
    }
}

// A control overrides only the handlers for events it has; events of other kinds end in these
// empty ones.
void HardwareControlMappingsNode::handleButton(bool, std::int32_t) {}

void HardwareControlMappingsNode::handleAbsoluteValue(std::int32_t, double) {}

void HardwareControlMappingsNode::handleRelativeAdjustment(std::int32_t, double) {}

HardwareControlMappingsNode* HardwareControllerMappingsNode::findControl(std::int64_t controlId) const noexcept
{
    // The shift is done unsigned, so a negative id has a non-zero top byte and is never taken for
    // an index. Id 5 means indexed control 5, or null if there are fewer than six.
    if (static_cast<std::uint64_t>(controlId) >> 56 == 0) {
        return static_cast<std::uint64_t>(controlId) < mIndexed.size()
                   ? mIndexed.at(static_cast<std::size_t>(controlId))
                   : nullptr;
    }
    // Positions in this list shift as controls are added and removed, so a manual control is
    // searched for by its id.
    const NodeChildContainer<HardwareControlMappingsNode>& manual = getChildren();
    for (std::size_t index = 0; index < manual.size(); ++index) {
        if (manual.at(index)->getControlId() == controlId) {
            return manual.at(index);
        }
    }
    return nullptr;
}

void HardwareControllerMappingsNode::adoptIndexedControl(EngineObjectNode* control)
{
    // Inserting at the current size appends, so a control's index is the number adopted before it.
    // The owner is set only when the insert succeeds.
    if (control != nullptr && mIndexed.insert(control, mIndexed.size())) {
        control->setOwner(this);
    }
}

HardwareButtonMappingsNode::HardwareButtonMappingsNode(EngineObjectInterface* object, EngineObjectNode* pressed,
                                                       EngineObjectNode* released)
    : HardwareControlMappingsNode(object)
{
    hold(mPressed, pressed);
    hold(mReleased, released);
}

void HardwareButtonMappingsNode::handleButton(bool pressed, std::int32_t time)
{
    // Press and release each have their own list, and either may be missing.
    const HardwareActionMappingsNode* actions = pressed ? getPressedActions() : getReleasedActions();
    if (actions == nullptr) {
        return;
    }
    for (std::size_t index = 0; index < actions->getChildren().size(); ++index) {
        const HardwareActionMappingNode& action = *actions->getChildren().at(index);
        // The target is null when the mapping had none or its node was not an action target.
        if (action.getTarget() != nullptr) {
            action.getTarget()->handleHardwareAction(action.getEngineActionId(), time, this);
        }
    }
}

void HardwareButtonMappingsNode::hold(NodeChildContainer<HardwareActionMappingsNode>& list, EngineObjectNode* node)
{
    // Each container gets at most this one node, at position 0, where first() looks for it.
    if (node != nullptr && list.insert(node, 0)) {
        node->setOwner(this);
    }
}

void HardwareActionMappingNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == ENGINE_ACTION_ID && arguments != nullptr && arguments->getCount() >= 1 &&
        arguments->getTag(0) == engine::Arguments::INT32) {
        // Only the action id can change later; the target pointer is const, so a different target
        // needs a new node.
        mEngineActionId = arguments->getInt32(0);
    }
}

void HardwareControlParameterMappingNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // The limits arrive one at a time and are not compared, since min above max is a valid,
    // reversed range.
    if (messageId == MIN) {
        readDoubleMessage(arguments, mMin);
    } else if (messageId == MAX) {
        readDoubleMessage(arguments, mMax);
    }
}

// The cast leaves the parameter null for a missing node or one of another type, so each method
// that uses it checks for null first.
HardwareControlParameterMappingNode::HardwareControlParameterMappingNode(EngineObjectInterface* object,
                                                                         EngineObjectNode* parameter, double min,
                                                                         double max)
    : EngineObjectNode(object), mParameter(dynamic_cast<ValueAtomNode*>(parameter)), mMin(min), mMax(max)
{
}

void HardwareControlParameterMappingNode::applyValue(HardwareControlMappingsNode&, bool, std::int32_t, double) {}

void HardwareControlParameterMappingNode::applyAdjustment(HardwareControlMappingsNode&, std::int32_t, double, double)
{
}

void HardwareControlParameterMappingNode::sendTouch(std::uint32_t messageId) const noexcept
{
    // The message goes to the parameter's object, not the mapping's, and has no arguments: its id
    // alone says whether the touch began or ended.
    if (mParameter != nullptr && mParameter->getObject() != nullptr) {
        NodeManager::sendMessageToComponent(mParameter->getObject(), messageId, nullptr);
    }
}

void AbsoluteHardwareControlParameterMappingNode::applyValue(HardwareControlMappingsNode& control,
                                                             bool takeOverImmediately, std::int32_t time,
                                                             double value)
{
    ValueAtomNode* parameter = getParameter();
    if (parameter == nullptr) {
        return;
    }
    // takesOver may clear the catch state and the lines below set it again within one event.
    // Comparing with the state at the start reports only a net change.
    const bool wasCaught = mCaught;
    if (takesOver(control, takeOverImmediately, time, value)) {
        // With a range of 0.2..0.6, a value of 0.25 gives 0.25 × 0.4 + 0.2 = 0.3. With min 1 and
        // max 0 it gives 0.75.
        const double target = value * (getMax() - getMin()) + getMin();
        parameter->setValueFromUserInput(&control, time, std::clamp(target, 0.0, 1.0));
        mCaught = true;
        // Read back instead of storing the target, because the parameter may round it. takesOver
        // compares for exact equality, so keeping the unrounded target would look like a change
        // from elsewhere and lose the catch.
        mLastSetValue = parameter->getNormalizedValue();
    }
    // Stored only now, since takesOver and scale need the value of the previous event. It is kept
    // even when nothing was set, so that the next event has something to compare with.
    mLastHardwareValue = value;
    if (mCaught == wasCaught || getObject() == nullptr) {
        return;
    }
    engine::Arguments* arguments = engine::Arguments::tryCreate();
    if (arguments == nullptr) {
        return;   // the front end misses this change only; the node's state is right
    }
    arguments->addBool(mCaught);
    NodeManager::sendMessageToComponent(getObject(), AbsoluteHardwareControlParameterMapping::CAUGHT_MESSAGE,
                                        arguments);
}

bool AbsoluteHardwareControlParameterMappingNode::takesOver(HardwareControlMappingsNode& control,
                                                            bool takeOverImmediately, std::int32_t time,
                                                            double value)
{
    const double current = getParameter()->getNormalizedValue();
    // While the parameter still holds what this mapping last set, the control keeps it in any mode
    // and at any distance.
    if (mCaught) {
        if (mLastSetValue == -1.0 || current == mLastSetValue) {
            return true;
        }
        mCaught = false;   // something else moved the parameter: the control must catch it again
    }
    // Relaxed: a plain setting, and an event may see a change a little late.
    const std::int32_t mode = ProcessSettings::controllerTakeOverMode.load(std::memory_order_relaxed);
    if (mode == IMMEDIATE || takeOverImmediately) {
        return true;
    }
    if (mode != CATCH && mode != VALUE_SCALING) {
        BASE_ILLEGAL_STATE("Unknown take over mode");
    }
    // Applies to both remaining modes: a control at 0.47 takes over a parameter at 0.5, one at
    // 0.40 does not.
    if (std::abs(value - current) <= CATCH_DISTANCE) {
        return true;
    }
    // The first event has no earlier position, so there is neither a crossing to detect nor a
    // movement to scale.
    if (mLastHardwareValue == -1.0) {
        return false;
    }
    // A fast movement can jump over the catch distance: from 0.3 to 0.7 with the parameter at 0.5,
    // the value is 0.2 away, yet 0.5 lies between the two positions and is caught.
    if (mode == CATCH) {
        // The control passed the parameter's value between two events.
        return value > mLastHardwareValue ? mLastHardwareValue <= current && current <= value
                                          : value <= current && current <= mLastHardwareValue;
    }
    // The parameter is moved here, and false keeps the caller from also setting the raw value. The
    // mapping stays uncaught until control and parameter come close enough.
    scale(control, time, value, current);
    return false;
}

void AbsoluteHardwareControlParameterMappingNode::scale(HardwareControlMappingsNode& control, std::int32_t time,
                                                        double value, double current) const
{
    // The parameter moves toward the end the control moves to, so that both reach it together.
    const double movement = value - mLastHardwareValue;
    const double end = movement > 0.0 ? 1.0 : 0.0;
    // This also keeps the division below away from zero.
    if (std::abs(value - end) <= SCALING_END_DISTANCE) {
        return;
    }
    // For a control going from 0.2 to 0.4 with the parameter at 0.7, the ratio is (0.7 - 1) / (0.4
    // - 1) = 0.5, so the parameter moves by 0.2 × 0.5 to 0.8.
    const double ratio = (current - end) / (value - end);
    getParameter()->setValueFromUserInput(&control, time, std::clamp(current + movement * ratio, 0.0, 1.0));
}

void RelativeHardwareControlParameterMappingNode::applyAdjustment(HardwareControlMappingsNode& control,
                                                                  std::int32_t time, double amount, double stepSize)
{
    ValueAtomNode* parameter = getParameter();
    if (parameter == nullptr) {
        return;
    }
    // The amount is turned round before it meets the remainder, which is kept in the parameter's
    // own direction. Doing it later would make the direction check below compare opposite senses.
    const bool reversed = getMax() < getMin();
    if (reversed) {
        amount = -amount;
    }
    if ((amount > 0.0 && mRemainder < 0.0) || (amount < 0.0 && mRemainder > 0.0)) {
        mRemainder = 0.0;   // a change of direction drops what was left over
    }
    const double movement = mRemainder + amount * mSensitivity;
    // Finite factors can still overflow when multiplied. Such a movement is dropped and the
    // remainder stays as it is.
    if (!std::isfinite(movement)) {
        return;
    }
    // A reversed range has its limits swapped back, so lower never exceeds upper in the clamping
    // and stepping that follow.
    const double lower = reversed ? getMax() : getMin();
    const double upper = reversed ? getMin() : getMax();
    if (parameter->isStepped()) {
        step(control, time, movement, stepSize, lower, upper);
        return;
    }
    // A parameter outside the range is pulled to the nearer limit: from 0.9 with an upper limit of
    // 0.6, a small movement ends at 0.6.
    const double target = std::max(std::min(parameter->getNormalizedValue() + movement, upper), lower);
    parameter->setValueFromUserInput(&control, time, target);
    // Carries only what the parameter's rounding swallowed: a target of 0.53 stored as 0.5 leaves
    // 0.03. Movement beyond a limit is not carried, because the target is already limited.
    mRemainder = target - parameter->getNormalizedValue();
}

void RelativeHardwareControlParameterMappingNode::step(HardwareControlMappingsNode& control, std::int32_t time,
                                                       double movement, double stepSize, double lower, double upper)
{
    if (stepSize == 0.0) {
        return;
    }
    const std::int32_t steps = wholeSteps(movement, stepSize);
    if (steps != 0) {
        getParameter()->adjustBySteps(steps, &control, time, lower, upper);
    }
    // Computed even when no step was made, so small movements add up: with a step size of 0.1,
    // three of 0.04 reach 0.12, make one step and leave 0.02.
    const double rest = movement - steps * stepSize;
    // A step granted by the tolerance leaves a rest of the opposite sign, such as -0.00005 after
    // 0.29995. It is dropped so that it does not count against the next movement.
    mRemainder = (movement > 0.0 ? rest > 0.0 : rest < 0.0) ? rest : 0.0;
}

void RelativeHardwareControlParameterMappingNode::handleMessage(std::uint32_t messageId,
                                                                engine::Arguments* arguments)
{
    // The base class uses ids 0 and 1 for the limits, so they must be passed on or the range could
    // no longer change.
    if (messageId == SENSITIVITY) {
        readDoubleMessage(arguments, mSensitivity);
    } else {
        HardwareControlParameterMappingNode::handleMessage(messageId, arguments);
    }
}

void ContinuousHardwareControlNode::beginTouch(std::int32_t)
{
    for (std::size_t index = 0; index < getChildren().size(); ++index) {
        getChildren().at(index)->sendTouch(ValueAtomNode::HARDWARE_TOUCH_BEGAN_MESSAGE);
    }
}

// Track recorders, once they exist, take an end-of-touch automation event for each parameter before its message.
void ContinuousHardwareControlNode::endTouch(std::int32_t)
{
    for (std::size_t index = 0; index < getChildren().size(); ++index) {
        getChildren().at(index)->sendTouch(ValueAtomNode::HARDWARE_TOUCH_ENDED_MESSAGE);
    }
}

void ContinuousHardwareControlNode::childAdded(HardwareControlParameterMappingNode& child)
{
    if (isTouched()) {
        child.sendTouch(ValueAtomNode::HARDWARE_TOUCH_BEGAN_MESSAGE);
    }
}

// Without this, a mapping removed during a touch would leave its parameter's object with a begin
// and no end, as endTouch visits only the mappings still in the list.
void ContinuousHardwareControlNode::childRemoved(HardwareControlParameterMappingNode& child)
{
    if (isTouched()) {
        child.sendTouch(ValueAtomNode::HARDWARE_TOUCH_ENDED_MESSAGE);
    }
}

void AbsoluteHardwareControlMappingsNode::handleAbsoluteValue(std::int32_t time, double value)
{
    // Each mapping keeps its own catch state, so one parameter may follow the control while
    // another still waits to be caught.
    for (std::size_t index = 0; index < getChildren().size(); ++index) {
        getChildren().at(index)->applyValue(*this, mTakeOverImmediately, time, value);
    }
}

void RelativeHardwareControlMappingsNode::handleRelativeAdjustment(std::int32_t time, double amount)
{
    // Passing 0 on would not be harmless: each mapping would still apply the remainder it holds.
    if (amount == 0.0) {
        return;
    }
    for (std::size_t index = 0; index < getChildren().size(); ++index) {
        // The mapping multiplies by its own sensitivity as well: an amount of 2 with 0.01 here and
        // 0.5 there moves the parameter by 0.01.
        getChildren().at(index)->applyAdjustment(*this, time, amount * mSensitivity, mStepSize);
    }
}

void RelativeHardwareControlMappingsNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // Message ids are numbered per node class: 0 is the sensitivity here but the lower limit in a
    // parameter mapping, so a message must reach the right kind of node.
    if (messageId == SENSITIVITY) {
        readDoubleMessage(arguments, mSensitivity);
    } else if (messageId == STEP_SIZE) {
        readDoubleMessage(arguments, mStepSize);
    }
}

} // namespace kst::core
