/*
 * Turns the objects of a hardware mapping into the nodes that act on controller events. The
 * installer registers record classes and a table from model class name to factory. A factory casts
 * the object it gets to its concrete type, builds the matching node from the values the object
 * holds at that moment, and links in the nodes its related objects already have. A list child
 * therefore needs its node before its parent's factory runs if it is to be adopted here.
 */
#include "engine/midi_mappings/HardwareMappingRecords.h"

#include "engine/midi_mappings/AbsoluteHardwareControlParameterMapping.h"
#include "engine/midi_mappings/HardwareActionMappings.h"
#include "engine/midi_mappings/HardwareControllerMappings.h"
#include "engine/midi_mappings/HardwareMappingNodes.h"
#include "engine/midi_mappings/RelativeHardwareControlMappings.h"

#include "engine/model/core/AbsoluteHardwareControlMappings.h"
#include "engine/model/core/HardwareActionMapping.h"
#include "engine/model/core/HardwareButtonMappings.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/RelativeHardwareControlParameterMapping.h"

#include <cstddef>

namespace kst::core {

namespace {

/// Each item's node joins list 0 of node, in order.
template <typename Node, typename Count, typename Item>
Node* withListNodes(Node* node, Count count, Item item)
{
    for (std::size_t index = 0; index < count(); ++index) {
        // An item without a node is skipped and the later ones move up: if the second of three has
        // none, the first and third are adopted, so a place in the node's list can differ from the
        // item's index in the object.
        if (EngineObjectNode* child = EngineObject::nodeOf(item(index))) {
            node->adopt(child);
        }
    }
    return node;
}

// Two groups of controls stay apart here: the indexed ones go in through adoptIndexedControl, the
// manually mapped ones as children of list 0.
EngineObjectNode* controllerNode(EngineObject& object)
{
    auto& controller = static_cast<HardwareControllerMappings&>(object);
    auto* node = new HardwareControllerMappingsNode(&controller);
    node->setControllerId(controller.getHardwareControllerId());
    for (std::size_t index = 0; index < controller.getHardwareControlsCount(); ++index) {
        node->adoptIndexedControl(EngineObject::nodeOf(controller.getHardwareControlsItem(index)));
    }
    return withListNodes(
        node, [&] { return controller.getManuallyMappedHardwareControlsCount(); },
        [&](std::size_t index) { return controller.getManuallyMappedHardwareControlsItem(index); });
}

/// The control's node, which keeps its "control_id": neither id changes once read.
template <typename Node>
Node* withControlId(Node* node, const HardwareControlMappings& control)
{
    node->setControlId(control.getControlId());
    return node;
}

// The two action lists go to the constructor, pressed first. Both arguments are plain node
// pointers, so swapping them would still compile and run the wrong list. Either may be null.
EngineObjectNode* buttonNode(EngineObject& object)
{
    auto& button = static_cast<HardwareButtonMappings&>(object);
    return withControlId(new HardwareButtonMappingsNode(&button, EngineObject::nodeOf(button.getPressedActionMappings()),
                                                        EngineObject::nodeOf(button.getReleasedActionMappings())),
                         button);
}

// The copies follow the control pointer into the node's constructor in the order given, so each
// caller must list them as that constructor takes them: for an encoder, sensitivity before step
// size.
template <typename Node, typename... Copies>
EngineObjectNode* continuousNode(ContinuousHardwareControlMappings& control, Copies... copies)
{
    return withListNodes(
        withControlId(new Node(&control, copies...), control), [&] { return control.getParameterMappingsCount(); },
        [&](std::size_t index) { return control.getParameterMappingsItem(index); });
}

EngineObjectNode* absoluteNode(EngineObject& object)
{
    auto& control = static_cast<AbsoluteHardwareControlMappings&>(object);
    return continuousNode<AbsoluteHardwareControlMappingsNode>(control, control.getShouldTakeOverImmediately());
}

EngineObjectNode* relativeNode(EngineObject& object)
{
    auto& control = static_cast<RelativeHardwareControlMappings&>(object);
    return continuousNode<RelativeHardwareControlMappingsNode>(control, control.getSensitivity(),
                                                               control.getStepSize());
}

// The order of adoption matters: a button runs the actions of a list in the order of its children.
EngineObjectNode* actionListNode(EngineObject& object)
{
    auto& actions = static_cast<HardwareActionMappings&>(object);
    return withListNodes(
        new HardwareActionMappingsNode(&actions), [&] { return actions.getActionMappingsCount(); },
        [&](std::size_t index) { return actions.getActionMappingsItem(index); });
}

EngineObjectNode* actionNode(EngineObject& object)
{
    auto& action = static_cast<HardwareActionMapping&>(object);
    // The target's node as it is now: the action acts on nothing when it has none yet.
    auto* target = dynamic_cast<EngineObject*>(action.getTargetObject());
    // The cast also gives null for a target that is not an EngineObject, so that case ends as an
    // action without a target too.
    return new HardwareActionMappingNode(&action, action.getEngineActionId(),
                                         target != nullptr ? target->getNode() : nullptr);
}

// Minimum and maximum go over unsorted, because a minimum above the maximum reverses the control:
// from 0.6 to 0.2, a fader at 0.25 sets 0.5.
EngineObjectNode* absoluteParameterNode(EngineObject& object)
{
    auto& mapping = static_cast<AbsoluteHardwareControlParameterMapping&>(object);
    return new AbsoluteHardwareControlParameterMappingNode(&mapping, EngineObject::nodeOf(mapping.getParameter()),
                                                           mapping.getMinNormalizedValue(),
                                                           mapping.getMaxNormalizedValue());
}

// This sensitivity belongs to the one mapping and multiplies with the control's own: an amount of
// 0.1 with 2.0 and 1.5 moves the parameter by 0.3.
EngineObjectNode* relativeParameterNode(EngineObject& object)
{
    auto& mapping = static_cast<RelativeHardwareControlParameterMapping&>(object);
    return new RelativeHardwareControlParameterMappingNode(&mapping, EngineObject::nodeOf(mapping.getParameter()),
                                                           mapping.getMinNormalizedValue(),
                                                           mapping.getMaxNormalizedValue(), mapping.getSensitivity());
}

} // namespace

void installHardwareMappingRecords()
{
    // Records are installed for the four types whose classes are declared beside this code; the
    // other four in the table below come from engine/model/core.
    HardwareControllerMappingsClass::installRecord<HardwareControllerMappings>();
    RelativeHardwareControlMappingsClass::installRecord<RelativeHardwareControlMappings>();
    HardwareActionMappingsClass::installRecord<HardwareActionMappings>();
    AbsoluteHardwareControlParameterMappingClass::installRecord<AbsoluteHardwareControlParameterMapping>();

    // The factories cast without a check, so a name must stand beside the factory of its own type:
    // a wrong pair would compile and then treat the object as something it is not.
    installNodeFactories({
        {"kestrel_core.hardware_controller_mappings", controllerNode},
        {"kestrel_core.hardware_button_mappings", buttonNode},
        {"kestrel_core.absolute_hardware_control_mappings", absoluteNode},
        {"kestrel_core.relative_hardware_control_mappings", relativeNode},
        {"kestrel_core.hardware_action_mappings", actionListNode},
        {"kestrel_core.hardware_action_mapping", actionNode},
        {"kestrel_core.absolute_hardware_control_parameter_mapping", absoluteParameterNode},
        {"kestrel_core.relative_hardware_control_parameter_mapping", relativeParameterNode},
    });
}

} // namespace kst::core
