// orrery/core/Operation.h — the member instance of an operation: a new handle on every request (the
// definition's getMember), bound to one object, through which reflective code reaches and invokes the
// operation. Like every member handle it must not outlive its object.
#pragma once

#include "orrery/core/Member.h"
#include "orrery/core/OperationDefinition.h"

namespace orrery::core {

class Operation final : public Member {
public:
    /// owner must outlive the handle; definitions live as long as their model.
    Operation(ModelObject& owner, OperationDefinition& definition) : Member(owner, definition) {}

    OperationDefinition& getOperationDefinition() const;
    /// The definition's function type.
    base::core::SmartPtr<Type> getType() const;
    /// The definition's invoke on the owning object.
    void invoke(const OperationDefinition::Arguments& arguments) const;
};

} // namespace orrery::core
