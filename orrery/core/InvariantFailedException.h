// orrery/core/InvariantFailedException.h — an object that breaks a rule of its class, found by its invariant
// check.
#pragma once

#include "base/core/Exception.h"

namespace orrery::core {

class ModelObject;

class InvariantFailedException : public base::core::Exception {
public:
    /// "Invariant failed"; takes a reference to object.
    explicit InvariantFailedException(ModelObject& object);
    ~InvariantFailedException() override;
    InvariantFailedException* clone() const override { return new InvariantFailedException(*this, CloneTag{}); }

    ModelObject* getModelObject() const noexcept { return mObject.get(); }

protected:
    InvariantFailedException(const InvariantFailedException& other, CloneTag tag);

private:
    const base::core::SmartPtr<ModelObject> mObject;
};

} // namespace orrery::core
