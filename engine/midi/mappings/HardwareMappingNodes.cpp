/*
 * Wires up the fixed children of the mapping nodes as these are built, and stores the values that
 * node messages bring later. A handler picks the field by message id, and the argument's count and
 * tag are checked before it is read, so a malformed message leaves the old value standing.
 */
#include "engine/midi/mappings/HardwareMappingNodes.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

bool readDoubleMessage(const engine::Arguments* arguments, double& value) noexcept
{
    // The tag has to be checked before getDouble, as the message may carry another type.
    if (arguments == nullptr || arguments->getCount() < 1 || arguments->getTag(0) != engine::Arguments::DOUBLE) {
        return false;
    }
    value = arguments->getDouble(0);
    return true;
}

void HardwareControlMappingsNode::handleEvent(std::int32_t, std::int32_t, double) {}

HardwareControlMappingsNode* HardwareControllerMappingsNode::findControl(std::int64_t) const noexcept
{
    return nullptr;
}

void HardwareControllerMappingsNode::adoptIndexedControl(EngineObjectNode* control)
{
    // Appending keeps the controls in call order, which makes a control's position its index. The
    // owner is set only once the list has taken the node.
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

void HardwareButtonMappingsNode::hold(NodeChildContainer<HardwareActionMappingsNode>& list, EngineObjectNode* node)
{
    // Each list gets at most this one node, and stays empty when the button has no such actions.
    if (node != nullptr && list.insert(node, 0)) {
        node->setOwner(this);
    }
}

void HardwareActionMappingNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == ENGINE_ACTION_ID && arguments != nullptr && arguments->getCount() >= 1 &&
        arguments->getTag(0) == engine::Arguments::INT32) {
        mEngineActionId = arguments->getInt32(0);
    }
}

void HardwareControlParameterMappingNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    if (messageId == MIN) {
        readDoubleMessage(arguments, mMin);
    } else if (messageId == MAX) {
        readDoubleMessage(arguments, mMax);
    }
}

void RelativeHardwareControlParameterMappingNode::handleMessage(std::uint32_t messageId,
                                                                engine::Arguments* arguments)
{
    // This id is 2, clear of the base's 0 and 1, so minimum and maximum still reach the base
    // handler.
    if (messageId == SENSITIVITY) {
        readDoubleMessage(arguments, mSensitivity);
    } else {
        HardwareControlParameterMappingNode::handleMessage(messageId, arguments);
    }
}

void RelativeHardwareControlMappingsNode::handleMessage(std::uint32_t messageId, engine::Arguments* arguments)
{
    // Ids are numbered per class: 0 is the sensitivity here but the minimum in a parameter mapping
    // node.
    if (messageId == SENSITIVITY) {
        readDoubleMessage(arguments, mSensitivity);
    } else if (messageId == STEP_SIZE) {
        readDoubleMessage(arguments, mStepSize);
    }
}

} // namespace kst::core
