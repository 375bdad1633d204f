/*
 * Passes a run to the manager stored by setObjectManager, which executes the action; the manager
 * must therefore be set before run.
 */
#include "orrery/core/ObjectManagerAction.h"

#include "orrery/core/ObjectManager.h"

namespace orrery::core {

ObjectManagerAction::ObjectManagerAction() = default;

ObjectManagerAction::~ObjectManagerAction() = default;

void ObjectManagerAction::run()
{
    mManager->executeAction(*this);
}

void ObjectManagerAction::setObjectManager(ObjectManager* manager)
{
    mManager = manager;
}

} // namespace orrery::core
