// orrery/core/StringAttributeDefinition.h — the definition of an attribute holding a String, with an optional
// default and a length range counted in characters; strings read from an input outside the range throw
// StringTooShortException or StringTooLongException.
#pragma once

#include "orrery/core/ValueAttributeDefinition.h"

#include <cstdint>

namespace orrery::core {

extern template class ValueAttributeDefinition<StringKind, AttributeDefinition>;

class StringAttributeDefinition : public ValueAttributeDefinition<StringKind, AttributeDefinition> {
public:
    /// What every string attribute of the schema allows.
    static constexpr std::uint64_t UNLIMITED_LENGTH = 0x7FFFFFFF;

    ~StringAttributeDefinition() override;

    const base::core::String& getDefaultValue() const noexcept { return mDefaultValue; }
    std::uint64_t getMinimumLength() const noexcept { return mMinimumLength; }
    std::uint64_t getMaximumLength() const noexcept { return mMaximumLength; }
    bool hasDefaultValue() const override { return mHasDefaultValue; }
    /// The same characters as the default.
    bool isDefaultValue(ModelObject& object) override;
    /// The default, which is empty without one.
    void setToDefaultValue(ModelObject& object) override;

protected:
    StringAttributeDefinition(const base::core::String& name, std::int32_t id, bool transient, bool hasDefaultValue,
                              const base::core::String& defaultValue, std::uint64_t minimumLength,
                              std::uint64_t maximumLength);

    /// The length in characters must lie in [minimum, maximum].
    void checkReadValue(const base::core::String& value) override;

private:
    const bool mHasDefaultValue;
    const base::core::String mDefaultValue;
    const std::uint64_t mMinimumLength;
    const std::uint64_t mMaximumLength;
};

} // namespace orrery::core
