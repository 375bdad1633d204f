// tools/frontend/CompleteObjects.h — objects as the front end sends them: the engine reads every member, so a
// single relationship that refuses null must hold an object, down the tree, and a value type must span a range
// (a tempo's 20 to 999 bpm, a volume's −144 to +6 dB, a pan's −1 to +1, a knob's 0 to 1).
// The scripted front end's documents (the demo project's tracks among them) and the tests that send tracks are
// built this way.
#pragma once

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/EnumValueDefinition.h"
#include "orrery/core/MemberDefinition.h"
#include "orrery/core/Model.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace frontend {

namespace internal {

inline orrery::core::DoubleAttributeDefinition* doubleMember(orrery::core::ModelObject& object, const char* name)
{
    return dynamic_cast<orrery::core::DoubleAttributeDefinition*>(
        object.getClassDefinition()->getMember(base::core::String(name)));
}

/// Stores the constant of that name in the enumeration member name of object; nothing when either is missing.
inline void setEnumMember(orrery::core::ModelObject& object, const char* name, const char* constant)
{
    auto* member = dynamic_cast<orrery::core::EnumAttributeDefinition*>(
        object.getClassDefinition()->getMember(base::core::String(name)));
    const orrery::core::EnumValueDefinition* value =
        member == nullptr ? nullptr : member->getEnumDefinition()->findValueByName(base::core::String(constant));
    if (value != nullptr) {
        member->setValueSilently(object, value->getEnumValue());
    }
}

/// The decimal value type a front end sends with a value atom of a class: range, default, the domain the value
/// is stated in, the engine's domain and the unit.
struct FrontEndDecimalValueType {
    /// The atom's class in "kestrel_core"; null for every other decimal value atom (a device's knob).
    const char* atomClass;
    double min;
    double max;
    double defaultValue;
    const char* domain;
    const char* engineDomain;
    const char* unit;
};

inline constexpr FrontEndDecimalValueType FRONT_END_DECIMAL_VALUE_TYPES[] = {
    {"tempo_value_atom", 20.0, 999.0, 120.0, "linear", "linear", "bpm"},
    {"ableton_link_tempo_value_atom", 20.0, 999.0, 120.0, "linear", "linear", "bpm"},
    // In decibels, 0 (the atom's default value) is unity gain.
    {"volume_value_atom", -144.0, 6.0, 0.0, "decibel", "linear", "decibel"},
    {"pan_value_atom", -1.0, 1.0, 0.0, "linear", "linear", "percent"},
    {"crossfade_value_atom", -1.0, 1.0, 0.0, "linear", "linear", "percent"},
    {nullptr, 0.0, 1.0, 0.0, "linear", "linear", "none"},
};

/// The front end's decimal value type for an atom of the class named atomClass (its name in the module).
inline const FrontEndDecimalValueType& frontEndDecimalValueType(const base::core::String& atomClass)
{
    for (const FrontEndDecimalValueType& type : FRONT_END_DECIMAL_VALUE_TYPES) {
        if (type.atomClass == nullptr || atomClass == base::core::String(type.atomClass)) {
            return type;
        }
    }
    return FRONT_END_DECIMAL_VALUE_TYPES[std::size(FRONT_END_DECIMAL_VALUE_TYPES) - 1];
}

/// Gives the value type of a value atom that declares an empty range ("min" equal to "max", as the defaults leave
/// it) what a front end sends for that atom's class, and the atom the default when its value lies outside; other
/// objects and ranges stay as they are.
inline void giveFrontEndValueType(orrery::core::ModelObject& atom)
{
    auto* relationship = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(
        atom.getClassDefinition()->getMember(base::core::String("value_type")));
    orrery::core::ModelObject* valueType = relationship == nullptr ? nullptr : relationship->getValue(atom);
    if (valueType == nullptr) {
        return;
    }
    auto* minimum = doubleMember(*valueType, "min");
    auto* maximum = doubleMember(*valueType, "max");
    auto* defaultValue = doubleMember(*valueType, "default_value");
    if (minimum == nullptr || maximum == nullptr || defaultValue == nullptr ||
        minimum->getValue(*valueType) != maximum->getValue(*valueType)) {
        return;
    }
    const FrontEndDecimalValueType& type = frontEndDecimalValueType(atom.getClassDefinition()->getName());
    minimum->setValueSilently(*valueType, type.min);
    maximum->setValueSilently(*valueType, type.max);
    defaultValue->setValueSilently(*valueType, type.defaultValue);
    setEnumMember(*valueType, "domain", type.domain);
    setEnumMember(*valueType, "engine_domain", type.engineDomain);
    setEnumMember(*valueType, "unit", type.unit);
    // A front end never sends a value outside its range: a tempo of 0 is sent as the default tempo.
    if (auto* value = doubleMember(atom, "value");
        value != nullptr && !(type.min <= value->getValue(atom) && value->getValue(atom) <= type.max)) {
        value->setValueSilently(atom, type.defaultValue);
    }
}

/// The value types of object and of the objects it holds, as a front end gives them: never an empty range. A
/// value type that no atom of the tree holds spans 0 to 1.
inline void spanRanges(orrery::core::ModelObject& object)
{
    std::vector<orrery::core::ModelObject*> objects{&object};
    object.collectDescendants(objects);
    for (orrery::core::ModelObject* held : objects) {
        giveFrontEndValueType(*held);
    }
    for (orrery::core::ModelObject* held : objects) {
        auto* minimum = doubleMember(*held, "min");
        auto* maximum = doubleMember(*held, "max");
        if (minimum != nullptr && maximum != nullptr && minimum->getValue(*held) == maximum->getValue(*held)) {
            minimum->setValueSilently(*held, 0.0);
            maximum->setValueSilently(*held, 1.0);
        }
    }
}

} // namespace internal

/// The class whose objects stand for targetClass: itself when concrete, else the concrete class nearest below it
/// (breadth first, subclasses in registration order), as a front end sends an object of some concrete class;
/// null when there is none.
inline const orrery::core::ClassDefinition* concreteClassFor(const orrery::core::ClassDefinition& targetClass)
{
    std::vector<const orrery::core::ClassDefinition*> level{&targetClass};
    while (!level.empty()) {
        std::vector<const orrery::core::ClassDefinition*> below;
        for (const orrery::core::ClassDefinition* candidate : level) {
            if (!candidate->isAbstract()) {
                return candidate;
            }
            below.insert(below.end(), candidate->getSubclasses().begin(), candidate->getSubclasses().end());
        }
        level = std::move(below);
    }
    return nullptr;
}

/// Gives every strong or shared single relationship of object that refuses null, and those of the objects given, a
/// new object of its target class, numbered from nextId on; one that may be absent (a transient one) is filled too,
/// as a front end that sends it must send a target. A weak one is left to the caller. A decimal value type made
/// for a value atom gets the front end's range, default, domains and unit for the atom's class.
inline void fillRequiredRelationships(orrery::core::Model& model, orrery::core::ModelObject& object,
                                      std::int32_t& nextId)
{
    for (const auto& member : object.getClassDefinition()->getMembers()) {
        auto* single = dynamic_cast<orrery::core::OneToOneRelationshipDefinition*>(member.get());
        // A weak relationship holds no reference: an object made here would be gone on return and leave it
        // dangling, so its target is left to the caller, who holds one elsewhere in the document.
        if (single == nullptr || single->isNullable() || single->isWeak()) {
            continue;
        }
        const orrery::core::ClassDefinition* targetClass =
            concreteClassFor(*model.getClass(single->getTargetClassName()));
        if (targetClass == nullptr) {
            continue;
        }
        base::core::SmartPtr<orrery::core::ModelObject> target(targetClass->newInstance());
        target->initializeProperties();
        target->setObjectId(nextId++);
        single->replaceValue(object, target.get());
        fillRequiredRelationships(model, *target, nextId);
        if (single->getName() == base::core::String("value_type")) {
            internal::giveFrontEndValueType(object);
        }
    }
}

/// A new object of the class qualifiedName (a concrete one) with its defaults and id, its required relationships
/// filled down the tree from nextId on, and each value type in it that declares an empty range ("min" equal to
/// "max", as the defaults leave it) given as the front end sends it with a complete track: its atom's range,
/// default and domains, else 0 to 1.
inline base::core::SmartPtr<orrery::core::ModelObject> newCompleteObject(orrery::core::Model& model,
                                                                         const base::core::String& qualifiedName,
                                                                         std::int32_t id, std::int32_t& nextId)
{
    base::core::SmartPtr<orrery::core::ModelObject> object(model.getClass(qualifiedName)->newInstance());
    object->initializeProperties();
    object->setObjectId(id);
    fillRequiredRelationships(model, *object, nextId);
    internal::spanRanges(*object);
    return object;
}

} // namespace frontend
