// orrery/core/NumericAttributeDefinition.h — the definitions of attributes holding a number: int32, int64,
// float and double. Each may declare a default, a minimum and a maximum, boxed in the attribute's own kind;
// values read from an input outside the inclusive range throw ValueOutOfRangeException, while the setters store
// any value.
#pragma once

#include "orrery/core/ValueAttributeDefinition.h"

namespace orrery::core {

class NumericAttributeDefinition : public AttributeDefinition {
public:
    ~NumericAttributeDefinition() override;

    /// The boxes of the attribute's own kind; null when not declared.
    base::core::Number* getDefaultValue() const noexcept { return mDefaultValue.get(); }
    base::core::Number* getMinimum() const noexcept { return mMinimum.get(); }
    base::core::Number* getMaximum() const noexcept { return mMaximum.get(); }
    bool hasDefaultValue() const override { return static_cast<bool>(mDefaultValue); }

protected:
    /// Each box may be null; the definition takes a reference to each.
    NumericAttributeDefinition(const base::core::String& name, std::int32_t id, bool transient,
                               base::core::Number* defaultValue, base::core::Number* minimum,
                               base::core::Number* maximum);

private:
    const base::core::SmartPtr<base::core::Number> mDefaultValue;
    const base::core::SmartPtr<base::core::Number> mMinimum;
    const base::core::SmartPtr<base::core::Number> mMaximum;
};

class IntegerAttributeDefinition : public NumericAttributeDefinition {
protected:
    using NumericAttributeDefinition::NumericAttributeDefinition;
};

class RealAttributeDefinition : public NumericAttributeDefinition {
protected:
    using NumericAttributeDefinition::NumericAttributeDefinition;
};

extern template class ValueAttributeDefinition<Int32Kind, IntegerAttributeDefinition>;
extern template class ValueAttributeDefinition<Int64Kind, IntegerAttributeDefinition>;
extern template class ValueAttributeDefinition<FloatKind, RealAttributeDefinition>;
extern template class ValueAttributeDefinition<DoubleKind, RealAttributeDefinition>;

/// The body of the four numeric families: the range check and the defaults, compared in the attribute's kind.
template <typename Kind, typename Base>
class NumberAttributeDefinition : public ValueAttributeDefinition<Kind, Base> {
public:
    using Box = typename Kind::Box;

    /// The value and the default compare equal as doubles.
    bool isDefaultValue(ModelObject& object) override;
    /// The default, or 0 without one.
    void setToDefaultValue(ModelObject& object) override;

protected:
    /// Each box may be null.
    NumberAttributeDefinition(const base::core::String& name, std::int32_t id, bool transient, Box* defaultValue,
                              Box* minimum, Box* maximum)
        : ValueAttributeDefinition<Kind, Base>(name, id, transient, defaultValue, minimum, maximum)
    {
    }

    /// A minimum above the value or a value above the maximum throws ValueOutOfRangeException; NaN passes.
    void checkReadValue(typename Kind::Param value) override;
};

extern template class NumberAttributeDefinition<Int32Kind, IntegerAttributeDefinition>;
extern template class NumberAttributeDefinition<Int64Kind, IntegerAttributeDefinition>;
extern template class NumberAttributeDefinition<FloatKind, RealAttributeDefinition>;
extern template class NumberAttributeDefinition<DoubleKind, RealAttributeDefinition>;

class Int32AttributeDefinition : public NumberAttributeDefinition<Int32Kind, IntegerAttributeDefinition> {
protected:
    using NumberAttributeDefinition::NumberAttributeDefinition;
};

class Int64AttributeDefinition : public NumberAttributeDefinition<Int64Kind, IntegerAttributeDefinition> {
protected:
    using NumberAttributeDefinition::NumberAttributeDefinition;
};

class FloatAttributeDefinition : public NumberAttributeDefinition<FloatKind, RealAttributeDefinition> {
protected:
    using NumberAttributeDefinition::NumberAttributeDefinition;
};

class DoubleAttributeDefinition : public NumberAttributeDefinition<DoubleKind, RealAttributeDefinition> {
protected:
    using NumberAttributeDefinition::NumberAttributeDefinition;
};

} // namespace orrery::core
