// orrery/core/tests/IgnoringChangeRecorder.h — a change recorder that records nothing, for tests that watch one
// kind of change and override only its method.
#pragma once

#include "orrery/core/ChangeRecorder.h"

#include <cstdint>
#include <vector>

namespace orrery::core::tests {

// Gives the listed recording methods empty bodies, so a derived recorder that overrides one of
// them sees that kind of change while the others pass without effect. The parameters are unnamed
// because nothing reads them. Each method is marked override, so a changed signature in
// ChangeRecorder stops the build here instead of leaving a method that is never called.
class IgnoringChangeRecorder : public ChangeRecorder {
public:
    void addBoolValueChange(ModelObject&, BoolAttributeDefinition&, bool) override {}
    void addInt32ValueChange(ModelObject&, Int32AttributeDefinition&, std::int32_t) override {}
    void addInt64ValueChange(ModelObject&, Int64AttributeDefinition&, std::int64_t) override {}
    void addFloatValueChange(ModelObject&, FloatAttributeDefinition&, float) override {}
    void addDoubleValueChange(ModelObject&, DoubleAttributeDefinition&, double) override {}
    void addStringValueChange(ModelObject&, StringAttributeDefinition&, const base::core::String&) override {}
    // An enumeration change arrives as a 32-bit integer, not as a pointer to an EnumValue.
    void addEnumValueChange(ModelObject&, EnumAttributeDefinition&, std::int32_t) override {}
    void addUUIDValueChange(ModelObject&, UUIDAttributeDefinition&, const base::core::UUID&) override {}
    void addByteArrayValueChange(ModelObject&, ByteArrayAttributeDefinition&, const std::vector<std::uint8_t>&) override
    {
    }
    void addInt32ArrayValueChange(ModelObject&, Int32ArrayAttributeDefinition&,
                                  const std::vector<std::int32_t>&) override
    {
    }
    void addFloatArrayValueChange(ModelObject&, FloatArrayAttributeDefinition&, const std::vector<float>&) override {}
    void addDoubleArrayValueChange(ModelObject&, DoubleArrayAttributeDefinition&, const std::vector<double>&) override
    {
    }
    void addStringArrayValueChange(ModelObject&, StringArrayAttributeDefinition&,
                                   const std::vector<base::core::String>&) override
    {
    }
    void addInvokeOperation(ModelObject&, OperationDefinition&,
                            const std::vector<base::core::SmartPtr<const base::core::Object>>&) override
    {
    }
    // Unlike the methods above, this one receives the relationship instance and no separate object
    // or definition.
    void addSetPointerValueChange(OneToOneRelationship&, ModelObject*) override {}

protected:
    // Being protected, it rules out a plain variable of this type and deletion through a pointer
    // to it: the class serves only as a base.
    ~IgnoringChangeRecorder() = default;
};

} // namespace orrery::core::tests
