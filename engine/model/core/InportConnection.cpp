#include "engine/model/core/InportConnection.h"

#include "engine/model/core/ComponentSettings.h"

#include "engine/node/NodeManager.h"

namespace kst::core {

void InportConnection::setProcessableSourceComponent(orrery::core::ModelObject* value)
{
    // A source that goes took every weak link that names it before it lets go of the first, so that this link,
    // which still names it, is no longer among its holders; a source the front end replaces still has this link.
    const orrery::core::ModelObject* old = getProcessableSourceComponent();
    const bool sourceGoes = value == nullptr && old != nullptr && !old->isWeaklyHeld();
    InportConnectionBase::setProcessableSourceComponent(value);
    // While released nodes are deleted, the settings node may go with its holder's: a record queued now could
    // reach it after that.
    if (sourceGoes && !NodeManager::isDeletingReleasedNodes()) {
        if (auto* settings = dynamic_cast<ComponentSettings*>(getOwner())) {
            settings->inportConnectionChanged(this);
        }
    }
}

} // namespace kst::core
