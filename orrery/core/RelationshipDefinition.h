// orrery/core/RelationshipDefinition.h — the schema side of a relationship: a property whose value is made of
// model objects of a target class, held with one of the three strengths of RelationshipStrength.h.
#pragma once

#include "orrery/core/MemberDefinition.h"
#include "orrery/core/RelationshipStrength.h"

namespace orrery::core {

class RelationshipDefinition : public PropertyDefinition {
public:
    /// One of STRENGTH_WEAK, STRENGTH_SHARED and STRENGTH_STRONG; compare addresses.
    const base::core::String* getStrength() const noexcept { return mStrength; }
    bool isStrong() const noexcept { return mStrength == &STRENGTH_STRONG; }
    const base::core::String& getTargetClassName() const noexcept { return mTargetClassName; }

protected:
    /// strength must be one of the three strength objects.
    RelationshipDefinition(const base::core::String& name, std::int32_t id, bool transient,
                           const base::core::String& strength, const base::core::String& targetClassName);

private:
    const base::core::String* mStrength;
    const base::core::String mTargetClassName;
};

} // namespace orrery::core
