/*
 * Defines the one listener map and its mutex that the process shares.
 */
#include "orrery/core/ModelChangeListener.h"

namespace orrery::core {

std::map<const ModelObject*, std::vector<ModelChangeListener*>> modelChangeListeners;
std::shared_mutex modelChangeListenersMutex;

} // namespace orrery::core
