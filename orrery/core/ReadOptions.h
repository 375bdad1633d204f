// orrery/core/ReadOptions.h — what a read of an object graph takes from its input: a filter that selects the
// properties to read, and the resolution of references to objects outside the graph. The process-wide options
// are built before main and never change; any thread may use them.
#pragma once

#include "base/core/Object.h"
#include "base/core/String.h"

namespace orrery::core {

class ModelObject;
class PropertyDefinition;
class RelationshipDefinition;

class ReadOptions : public base::core::Object {
public:
    using PropertyFilter = bool (*)(const PropertyDefinition& property);

    /// Reads every property that is not transient.
    static const base::core::SmartPtr<ReadOptions> DEFAULT;
    /// Reads every property.
    static const base::core::SmartPtr<ReadOptions> ALL_PROPERTIES;

    explicit ReadOptions(PropertyFilter filter) noexcept : mFilter(filter) {}

    bool shouldReadProperty(const PropertyDefinition& property) const { return mFilter(property); }
    /// The object that an external reference read for relationship names. Here none can be resolved: throws
    /// InvalidExternalReferenceException. The protocol client's options look the object id up in its document.
    virtual ModelObject* resolveExternalReference(RelationshipDefinition& relationship,
                                                  const base::core::String& reference);

private:
    const PropertyFilter mFilter;
};

} // namespace orrery::core
