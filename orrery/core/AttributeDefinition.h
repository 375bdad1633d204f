// orrery/core/AttributeDefinition.h — the root of the attribute definitions: a typed value member (bool,
// number, string, UUID, enumeration constant or array). The typed families below it differ in their value; the
// change protocol is the same for all:
// - setValueSilently stores a value and does nothing else (reading, copying, defaults);
// - setValue is the engine's own change: it is handed to the change recorder of the document (ChangeRecorder.h)
//   before it is stored, so that the front end learns of it;
// - setValueFromClient is a value that came from the front end: it is stored and passed on to the engine
//   through the object's ModelObject::valueSetByClient; it is never reported back.
// Only reading checks values against the declared limits; the setters store what they are given. A definition
// that does not allow a change reports "cannot be changed", an illegal state that ends the process.
#pragma once

#include "orrery/core/MemberDefinition.h"

namespace orrery::io {
class TypeIdentifier;
}

namespace orrery::core {

class AttributeDefinition : public PropertyDefinition {
public:
    /// The process-wide identifier of the attribute's kind in an object input.
    virtual const io::TypeIdentifier& getTypeIdentifier() const = 0;
    const io::TypeIdentifier* getValueTypeIdentifier() const final { return &getTypeIdentifier(); }
    /// Not transient and without a default.
    bool isRequired() const override { return !isTransient() && !hasDefaultValue(); }
    /// Here: no default.
    bool hasDefaultValue() const override { return false; }
    bool isDefaultValue(ModelObject& object) override;
    /// Here: nothing to set.
    void setToDefaultValue(ModelObject& object) override;

    /// Whether the engine may change the value (setValue works).
    virtual bool isSettable() const { return true; }
    /// Whether the change recorder may coalesce changes of this attribute and drop a change to the value that
    /// is already stored; otherwise every change is sent, in order.
    virtual bool isReducible() const { return true; }
    /// Unboxes value (the form getValueAsObject answers) and sets it as the engine's change (setValue). Here:
    /// the attribute cannot be changed.
    virtual void setValueFromObject(ModelObject& object, const base::core::Object* value);

protected:
    using PropertyDefinition::PropertyDefinition;

    /// "Illegal state: The value of the <name> attribute cannot be changed", reported from the named class's
    /// source and line; the process ends.
    [[noreturn]] void reportCannotBeChanged(const char* className, int line) const;
};

} // namespace orrery::core
