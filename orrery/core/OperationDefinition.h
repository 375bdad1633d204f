// orrery/core/OperationDefinition.h — the schema side of an operation: a named call with typed parameters that
// one side of the client/server pair asks the other to perform on one object.
#pragma once

#include "orrery/core/MemberDefinition.h"

namespace orrery::core {

class OperationDefinition : public MemberDefinition {
protected:
    using MemberDefinition::MemberDefinition;
};

} // namespace orrery::core
