/*
 * Climbs from an object to its document's root and asks the installed directory for the recorder;
 * also boxes arguments for recorders without a typed override.
 */
#include "orrery/core/ChangeRecorder.h"

#include "orrery/core/ModelObject.h"
#include "orrery/core/OperationArgument.h"

#include <atomic>

namespace orrery::core {

namespace {

std::atomic<ChangeRecorderDirectory*> installedDirectory{nullptr};

} // namespace

void ChangeRecorder::addTypedInvokeOperation(ModelObject& object, OperationDefinition& operation,
                                             std::span<const OperationArgument> arguments)
{
    // This vector dies on return, so a recorder that defers the operation must copy it.
    std::vector<base::core::SmartPtr<const base::core::Object>> boxed;
    boxArguments(arguments, boxed);
    addInvokeOperation(object, operation, boxed);
}

ChangeRecorderDirectory* setChangeRecorderDirectory(ChangeRecorderDirectory* directory) noexcept
{
    // acq_rel: the release pairs with the acquire in findChangeRecorder.
    return installedDirectory.exchange(directory, std::memory_order_acq_rel);
}

ChangeRecorder* findChangeRecorder(ModelObject& object)
{
    ChangeRecorderDirectory* directory = installedDirectory.load(std::memory_order_acquire);
    if (!directory) {
        return nullptr;
    }
    // An object without an owner is its own root; a cycle of owners would never end the loop.
    ModelObject* root = &object;
    while (ModelObject* owner = root->getOwner()) {
        root = owner;
    }
    return directory->findChangeRecorder(*root);
}

} // namespace orrery::core
