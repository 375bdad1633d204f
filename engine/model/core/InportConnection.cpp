/*
 * Tells the owning component settings that a source has gone, after the base has dealt with the
 * emptied link.
 */
#include "engine/model/core/InportConnection.h"

#include "engine/model/core/ComponentSettings.h"

namespace kst::core {

void InportConnection::weakLinkEmptied(orrery::core::Relationship& relationship)
{
    InportConnectionBase::weakLinkEmptied(relationship);
    if (auto* settings = dynamic_cast<ComponentSettings*>(getOwner())) {
        settings->inportConnectionChanged(this);
    }
}

} // namespace kst::core
