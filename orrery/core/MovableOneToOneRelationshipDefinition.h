// orrery/core/MovableOneToOneRelationshipDefinition.h — a one-to-one relationship whose value the front end may
// move to another place within one action: the value is released rather than deleted, so that the object
// manager keeps its ids registered until it is inserted again.
#pragma once

#include "orrery/core/OneToOneRelationshipDefinition.h"

namespace orrery::core {

class MovableOneToOneRelationshipDefinition : public OneToOneRelationshipDefinition {
public:
    /// When object holds a value: empties the relationship through the generated setter, with the value released
    /// for a move (the notification says not deleted).
    virtual void releaseValueForMove(ModelObject& object) = 0;

protected:
    using OneToOneRelationshipDefinition::OneToOneRelationshipDefinition;
};

} // namespace orrery::core
