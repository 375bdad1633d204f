// orrery/core/BoolAttributeDefinition.h — the definition of an attribute holding a bool. Its default is one of
// the two shared BoolObjects, or none.
#pragma once

#include "orrery/core/ValueAttributeDefinition.h"

namespace orrery::core {

extern template class ValueAttributeDefinition<BoolKind, AttributeDefinition>;

class BoolAttributeDefinition : public ValueAttributeDefinition<BoolKind, AttributeDefinition> {
public:
    ~BoolAttributeDefinition() override;

    /// BoolObject::TRUE_OBJECT, BoolObject::FALSE_OBJECT or null.
    base::core::BoolObject* getDefaultValue() const noexcept { return mDefaultValue.get(); }
    bool hasDefaultValue() const override { return static_cast<bool>(mDefaultValue); }
    bool isDefaultValue(ModelObject& object) override;
    /// The default, or false without one.
    void setToDefaultValue(ModelObject& object) override;

protected:
    /// defaultValue: one of the two shared objects, or null for none.
    BoolAttributeDefinition(const base::core::String& name, std::int32_t id, bool transient,
                            base::core::BoolObject* defaultValue);

private:
    const base::core::SmartPtr<base::core::BoolObject> mDefaultValue;
};

} // namespace orrery::core
