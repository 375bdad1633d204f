// orrery/core/WriteOptions.h — which properties a write of an object graph sends: a filter over object and
// property. The process-wide options are built before main and never change; any thread may use them.
#pragma once

#include "base/core/Object.h"

namespace orrery::core {

class ModelObject;
class PropertyDefinition;

class WriteOptions : public base::core::Object {
public:
    using PropertyFilter = bool (*)(ModelObject& object, PropertyDefinition& property);

    /// Writes every property that is not transient.
    static const base::core::SmartPtr<WriteOptions> DEFAULT;
    /// Writes every property that is not transient and does not hold its default.
    static const base::core::SmartPtr<WriteOptions> NON_DEFAULT_VALUES;
    /// Writes every property.
    static const base::core::SmartPtr<WriteOptions> ALL_PROPERTIES;

    explicit WriteOptions(PropertyFilter filter) noexcept : mFilter(filter) {}

    bool shouldWriteProperty(ModelObject& object, PropertyDefinition& property) const
    {
        return mFilter(object, property);
    }

private:
    const PropertyFilter mFilter;
};

} // namespace orrery::core
