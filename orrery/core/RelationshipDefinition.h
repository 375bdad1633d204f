// orrery/core/RelationshipDefinition.h — the schema side of a relationship: a property whose value is made of
// model objects of a target class, held with one of the three strengths of RelationshipStrength.h.
//
// Only what model objects need of every relationship is declared here: the items an object holds, for the
// ownership tree, paths and notifications. The one-to-one and one-to-many kinds that build on this class
// supply the storage, reading, writing, copying and editing.
#pragma once

#include "orrery/core/MemberDefinition.h"
#include "orrery/core/RelationshipStrength.h"

#include <cstddef>
#include <vector>

namespace orrery::core {

class RelationshipDefinition : public PropertyDefinition {
public:
    /// One of STRENGTH_WEAK, STRENGTH_SHARED and STRENGTH_STRONG; compare addresses.
    const base::core::String* getStrength() const noexcept { return mStrength; }
    bool isStrong() const noexcept { return mStrength == &STRENGTH_STRONG; }
    const base::core::String& getTargetClassName() const noexcept { return mTargetClassName; }

    /// One-to-many: the number of items; one-to-one: 1 while a value is held or required, else 0.
    virtual std::size_t getItemCount(ModelObject& object) = 0;
    /// One-to-many: the item at index, which must be below getItemCount; one-to-one: the value (or null).
    virtual ModelObject* getItem(ModelObject& object, std::size_t index) = 0;
    /// One-to-many: the position of the first item that is item, or the item count when none is.
    virtual std::size_t indexOf(ModelObject& object, const ModelObject* item) = 0;
    /// Appends the objects that object holds here, in order; a one-to-one relationship without value appends
    /// nothing.
    virtual void collectItems(ModelObject& object, std::vector<ModelObject*>& items) = 0;

protected:
    /// strength must be one of the three strength objects.
    RelationshipDefinition(const base::core::String& name, std::int32_t id, bool transient,
                           const base::core::String& strength, const base::core::String& targetClassName);

private:
    const base::core::String* mStrength;
    const base::core::String mTargetClassName;
};

} // namespace orrery::core
