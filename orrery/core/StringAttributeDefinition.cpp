#include "orrery/core/StringAttributeDefinition.h"

#include "orrery/core/ValueOutOfRangeException.h"

namespace orrery::core {

StringAttributeDefinition::StringAttributeDefinition(const base::core::String& name, std::int32_t id,
                                                     bool transient, bool hasDefaultValue,
                                                     const base::core::String& defaultValue,
                                                     std::uint64_t minimumLength, std::uint64_t maximumLength)
    : ValueAttributeDefinition(name, id, transient),
      mHasDefaultValue(hasDefaultValue),
      mDefaultValue(defaultValue),
      mMinimumLength(minimumLength),
      mMaximumLength(maximumLength)
{
}

StringAttributeDefinition::~StringAttributeDefinition() = default;

bool StringAttributeDefinition::isDefaultValue(ModelObject& object)
{
    return getValue(object) == mDefaultValue;
}

void StringAttributeDefinition::setToDefaultValue(ModelObject& object)
{
    setValueSilently(object, mDefaultValue);
}

void StringAttributeDefinition::checkReadValue(const base::core::String& value)
{
    const auto length = static_cast<std::uint64_t>(value.length());
    if (length < mMinimumLength) {
        throw StringTooShortException(*this, value);
    }
    if (length > mMaximumLength) {
        throw StringTooLongException(*this, value);
    }
}

} // namespace orrery::core
