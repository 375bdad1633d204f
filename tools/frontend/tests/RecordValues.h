// tools/frontend/tests/RecordValues.h — what the front end's tests read from records: members by wire name,
// through the member definitions, and the class names.
#pragma once

#include "orrery/client/ProtocolModel.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/StringAttributeDefinition.h"

#include <cstdint>
#include <string>

namespace frontend::tests {

/// The class of every protocol record.
inline orrery::core::ClassDefinition& protocolObjectClass()
{
    return *orrery::protocol::ProtocolModel::getInstance().getClass(base::core::String("core.object"));
}

/// The member's definition as Definition; std::bad_cast when the member is of another kind.
template <typename Definition>
Definition& definitionOf(orrery::core::ModelObject& record, const char* member)
{
    return dynamic_cast<Definition&>(*record.getClassDefinition()->getMember(base::core::String(member)));
}

/// A copy of the member's value.
template <typename Definition>
typename Definition::Value valueOf(orrery::core::ModelObject& record, const char* member)
{
    return typename Definition::Value(definitionOf<Definition>(record, member).getValue(record));
}

inline std::string textOf(orrery::core::ModelObject& record, const char* member)
{
    return valueOf<orrery::core::StringAttributeDefinition>(record, member).toUtf8();
}

inline std::int32_t numberOf(orrery::core::ModelObject& record, const char* member)
{
    return valueOf<orrery::core::Int32AttributeDefinition>(record, member);
}

inline std::string classNameOf(const orrery::core::ModelObject& record)
{
    return record.getClassDefinition()->getName().toUtf8();
}

} // namespace frontend::tests
