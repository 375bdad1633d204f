// orrery/core/ModelElement.h — what model objects and member instances (the per-object handles of attributes and
// relationships) have in common: an identity, an owner, and a path from the document's root object. Model
// elements belong to the thread of the object manager that owns their tree.
#pragma once

#include "base/core/Object.h"

namespace orrery::core {

class ModelObject;
class ModelPath;

class ModelElement : public base::core::Object {
public:
    /// Whether other stands for the same element: this very object, or a handle of the same member of the same
    /// object.
    virtual bool isSameObject(const ModelElement* other) const = 0;
    /// An object's owner (null for a root); a member instance's object.
    virtual ModelObject* getOwner() const = 0;
    /// The path from the root object to this element; built on each call.
    virtual base::core::SmartPtr<ModelPath> getPath() const = 0;
    /// Throws InvariantFailedException when the element breaks a rule of its class.
    virtual void checkInvariants() = 0;

protected:
    ModelElement() = default;
    ~ModelElement() override = default;
};

} // namespace orrery::core
