// engine/midi_mappings/tests/MappingModel.h — the core modules registered once for the binary, with the records
// and node factories of the hardware mappings installed, new objects of its classes by wire name, and whole
// mappings built as the reader builds them, every member given.
#pragma once

#include "engine/midi_mappings/AbsoluteHardwareControlParameterMapping.h"
#include "engine/midi_mappings/HardwareActionMappings.h"
#include "engine/midi_mappings/HardwareControllerMappings.h"
#include "engine/midi_mappings/HardwareMappingRecords.h"
#include "engine/midi_mappings/RelativeHardwareControlMappings.h"
#include "engine/model/core/AbsoluteHardwareControlMappings.h"
#include "engine/model/core/HardwareActionMapping.h"
#include "engine/model/core/HardwareButtonMappings.h"
#include "engine/model/core/KestrelCoreModule.h"
#include "engine/model/core/RelativeHardwareControlParameterMapping.h"

#include "orrery/core/GeneratedRelationships.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"

#include "tools/frontend/tests/RequiredRelationships.h"

#include "base/core/String.h"

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kst::mappings_test {

/// Registered on first use; lives until the process exits.
inline orrery::core::Model& coreModel()
{
    static const base::core::SmartPtr<orrery::core::Model> model = [] {
        core::installHardwareMappingRecords();
        base::core::SmartPtr<orrery::core::Model> registered(new orrery::core::Model());
        core::KestrelCoreModule::registerIn(*registered);
        return registered;
    }();
    return *model;
}

/// A new "kestrel_core" object of that class with its defaults and objectId (0: none). A value atom, the mappings'
/// parameter, also gets the value type and helpers it cannot be sent without, numbered from 1,000 × objectId on.
template <typename T = orrery::core::ModelObject>
base::core::SmartPtr<T> make(const std::string& className, std::int32_t objectId = 0)
{
    base::core::SmartPtr<orrery::core::ModelObject> object(
        coreModel().getClass(base::core::String(("kestrel_core." + className).c_str()))->newInstance());
    object->initializeProperties();
    if (objectId != 0) {
        object->setObjectId(objectId);
    }
    if (className.ends_with("value_atom")) {
        std::int32_t nextId = 1000 * objectId;
        frontend::testing::fillRequiredRelationships(coreModel(), *object, nextId);
    }
    return base::core::SmartPtr<T>(&dynamic_cast<T&>(*object));
}

using base::core::SmartPtr;
using orrery::core::ModelObject;

/// Stores value in the attribute Member of object, as the reader stores what it reads.
template <typename Member, typename Value>
void setAsRead(ModelObject& object, const Value& value)
{
    Member::in(*object.getClassDefinition()).setValueSilently(object, value);
}

/// Makes target the value of the one-to-one Member of object, as the reader does.
template <typename Member>
void hold(ModelObject& object, ModelObject* target)
{
    Member::in(*object.getClassDefinition()).replaceValue(object, target);
}

/// Appends each item to the list Member of object, as the reader does.
template <typename Member>
void list(ModelObject& object, std::initializer_list<ModelObject*> items)
{
    for (ModelObject* item : items) {
        orrery::core::insertStoredItem(Member::in(*object.getClassDefinition()), object, item,
                                       Member::in(*object.getClassDefinition()).getItemCount(object));
    }
}

inline SmartPtr<ModelObject> actionMapping(std::int32_t id, ModelObject* target, std::int32_t actionId)
{
    using Class = core::HardwareActionMappingClass;
    SmartPtr<ModelObject> action = make("hardware_action_mapping", id);
    hold<Class::TargetObjectRelationshipDefinition>(*action, target);
    setAsRead<Class::EngineActionIdAttributeDefinition>(*action, actionId);
    return action;
}

inline SmartPtr<ModelObject> actionMappings(std::int32_t id, std::initializer_list<ModelObject*> actions = {})
{
    SmartPtr<ModelObject> mappings = make("hardware_action_mappings", id);
    list<core::HardwareActionMappingsClass::ActionMappingsRelationshipDefinition>(*mappings, actions);
    return mappings;
}

/// An absolute or relative parameter mapping ("absolute", "relative") of parameter over min..max; a relative one
/// of sensitivity 1.5.
inline SmartPtr<ModelObject> parameterMapping(const std::string& kind, std::int32_t id, ModelObject* parameter,
                                              double min = 0.2, double max = 0.6)
{
    using Class = core::HardwareControlParameterMappingClass;
    SmartPtr<ModelObject> mapping = make(kind + "_hardware_control_parameter_mapping", id);
    hold<Class::ParameterRelationshipDefinition>(*mapping, parameter);
    setAsRead<Class::MinNormalizedValueAttributeDefinition>(*mapping, min);
    setAsRead<Class::MaxNormalizedValueAttributeDefinition>(*mapping, max);
    if (kind == "relative") {
        setAsRead<core::RelativeHardwareControlParameterMappingClass::SensitivityAttributeDefinition>(*mapping, 1.5);
    }
    return mapping;
}

/// A control's mappings of that class with control id 3 and empty touch action lists numbered id + 1 and id + 2.
inline SmartPtr<ModelObject> control(const std::string& className, std::int32_t id)
{
    using Class = core::HardwareControlMappingsClass;
    SmartPtr<ModelObject> control = make(className, id);
    setAsRead<Class::ControlIdAttributeDefinition>(*control, std::int64_t{3});
    hold<Class::BeginTouchActionMappingsRelationshipDefinition>(*control, actionMappings(id + 1).get());
    hold<Class::EndTouchActionMappingsRelationshipDefinition>(*control, actionMappings(id + 2).get());
    return control;
}

inline SmartPtr<ModelObject> button(std::int32_t id, ModelObject* pressed, ModelObject* released)
{
    using Class = core::HardwareButtonMappingsClass;
    SmartPtr<ModelObject> button = control("hardware_button_mappings", id);
    hold<Class::PressedActionMappingsRelationshipDefinition>(*button, pressed);
    hold<Class::ReleasedActionMappingsRelationshipDefinition>(*button, released);
    return button;
}

/// Relative controls have sensitivity 2 and step size 0.1.
inline SmartPtr<ModelObject> continuousControl(const std::string& kind, std::int32_t id,
                                               std::initializer_list<ModelObject*> parameterMappings = {})
{
    SmartPtr<ModelObject> control = mappings_test::control(kind + "_hardware_control_mappings", id);
    list<core::ContinuousHardwareControlMappingsClass::ParameterMappingsRelationshipDefinition>(*control,
                                                                                                parameterMappings);
    if (kind == "absolute") {
        setAsRead<core::AbsoluteHardwareControlMappingsClass::ShouldTakeOverImmediatelyAttributeDefinition>(*control,
                                                                                                             true);
    } else {
        using Relative = core::RelativeHardwareControlMappingsClass;
        setAsRead<Relative::SensitivityAttributeDefinition>(*control, 2.0);
        setAsRead<Relative::StepSizeAttributeDefinition>(*control, 0.1);
    }
    return control;
}

inline SmartPtr<core::HardwareControllerMappings> controller(std::int32_t id,
                                                             std::initializer_list<ModelObject*> indexed,
                                                             std::initializer_list<ModelObject*> manual = {})
{
    using Class = core::HardwareControllerMappingsClass;
    SmartPtr<core::HardwareControllerMappings> controller = make<core::HardwareControllerMappings>(
        "hardware_controller_mappings", id);
    setAsRead<Class::HardwareControllerIdAttributeDefinition>(*controller, 77);
    list<Class::HardwareControlsRelationshipDefinition>(*controller, indexed);
    list<Class::ManuallyMappedHardwareControlsRelationshipDefinition>(*controller, manual);
    return controller;
}

} // namespace kst::mappings_test
