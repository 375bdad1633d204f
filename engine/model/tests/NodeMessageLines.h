// engine/model/tests/NodeMessageLines.h — the node messages a recording node manager kept, as lines a test compares
// at once: "#<object id> <message id> <arguments>", the arguments as "int32 2", "bool true", "pointer set", ...;
// and an attribute's stored value as a number, to set beside them.
#pragma once

#include "engine/model/tests/ArgumentsText.h"
#include "engine/node/tests/RecordingNodeManager.h"

#include "orrery/core/BoolAttributeDefinition.h"
#include "orrery/core/ClassDefinition.h"
#include "orrery/core/EnumAttributeDefinition.h"
#include "orrery/core/EnumValue.h"
#include "orrery/core/ModelObject.h"
#include "orrery/core/NumericAttributeDefinition.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kst::model_test {

/// The messages among the manager's records, in order. Document thread.
inline std::vector<std::string> messageLines(const node_test::RecordingNodeManager& nodes)
{
    std::vector<std::string> lines;
    for (const auto& record : nodes.records) {
        if (record.kind == node_test::RecordingNodeManager::Kind::MESSAGE) {
            lines.push_back("#" + std::to_string(record.node->getObject()->getModelObject().getObjectId()) + " " +
                            std::to_string(record.messageId) + " " + argumentsText(record.arguments.get()));
        }
    }
    return lines;
}

/// The stored value of an int32, float, double, bool or enumeration attribute (its ordinal) as a number.
inline double storedValue(orrery::core::ModelObject& object, std::int32_t memberId)
{
    orrery::core::MemberDefinition* member = object.getClassDefinition()->getMember(memberId);
    if (auto* int32 = dynamic_cast<orrery::core::Int32AttributeDefinition*>(member)) {
        return int32->getValue(object);
    }
    if (auto* single = dynamic_cast<orrery::core::FloatAttributeDefinition*>(member)) {
        return single->getValue(object);
    }
    if (auto* number = dynamic_cast<orrery::core::DoubleAttributeDefinition*>(member)) {
        return number->getValue(object);
    }
    if (auto* flag = dynamic_cast<orrery::core::BoolAttributeDefinition*>(member)) {
        return flag->getValue(object) ? 1 : 0;
    }
    auto* enumeration = dynamic_cast<orrery::core::EnumAttributeDefinition*>(member);
    EXPECT_NE(enumeration, nullptr) << memberId;
    return enumeration && enumeration->getValue(object) ? enumeration->getValue(object)->getValue() : -100;
}

} // namespace kst::model_test
