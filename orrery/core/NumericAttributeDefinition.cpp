/*
 * Holds the default and the limits of numeric attributes and applies them to values read from an
 * input and to resets. The limits are compared in the attribute's own kind, the default as a
 * double. The template bodies live here and are instantiated for four kinds at the end.
 */
#include "orrery/core/NumericAttributeDefinition.h"

#include "orrery/core/ValueOutOfRangeException.h"

namespace orrery::core {

NumericAttributeDefinition::NumericAttributeDefinition(const base::core::String& name, std::int32_t id,
                                                       bool transient, base::core::Number* defaultValue,
                                                       base::core::Number* minimum, base::core::Number* maximum)
    : AttributeDefinition(name, id, transient), mDefaultValue(defaultValue), mMinimum(minimum), mMaximum(maximum)
{
}

NumericAttributeDefinition::~NumericAttributeDefinition() = default;

namespace {

// The limits are boxes of the attribute's own kind (the constructor takes nothing else), so the value field
// of that box is the limit.
template <typename Box>
auto valueOf(const base::core::Number& number)
{
    return static_cast<const Box&>(number).value();
}

} // namespace

// Without a declared default no value counts as the default, not even the 0 that setToDefaultValue
// then stores.
template <typename Kind, typename Base>
bool NumberAttributeDefinition<Kind, Base>::isDefaultValue(ModelObject& object)
{
    const base::core::Number* defaultValue = this->getDefaultValue();
    return defaultValue && static_cast<double>(this->getValue(object)) == defaultValue->doubleValue();
}

template <typename Kind, typename Base>
void NumberAttributeDefinition<Kind, Base>::setToDefaultValue(ModelObject& object)
{
    const base::core::Number* defaultValue = this->getDefaultValue();
    this->setValueSilently(object, defaultValue ? valueOf<Box>(*defaultValue) : typename Kind::Value{});
}

template <typename Kind, typename Base>
void NumberAttributeDefinition<Kind, Base>::checkReadValue(typename Kind::Param value)
{
    const base::core::Number* minimum = this->getMinimum();
    const base::core::Number* maximum = this->getMaximum();
    // The limits themselves pass: with minimum 1 and maximum 10, both 1 and 10 are accepted and 11
    // throws. A null limit leaves its side open.
    if ((minimum && valueOf<Box>(*minimum) > value) || (maximum && value > valueOf<Box>(*maximum))) {
        throw ValueOutOfRangeException(*this, new Box(value));
    }
}

// The header declares these instantiations extern, so other files link to the ones made here; a
// further kind needs a line in both places.
template class NumberAttributeDefinition<Int32Kind, IntegerAttributeDefinition>;
template class NumberAttributeDefinition<Int64Kind, IntegerAttributeDefinition>;
template class NumberAttributeDefinition<FloatKind, RealAttributeDefinition>;
template class NumberAttributeDefinition<DoubleKind, RealAttributeDefinition>;

} // namespace orrery::core
