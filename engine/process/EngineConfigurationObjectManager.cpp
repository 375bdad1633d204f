#include "engine/process/EngineConfigurationObjectManager.h"

#include "engine/process/ActionScope.h"
#include "engine/process/EngineConfiguration.h"

#include "engine/graph/AudioBlockSignals.h"

namespace kst::core {

void EngineConfigurationObjectManager::tick()
{
    // Relaxed: a tick that sees the change late signals once more or once less, which the paced threads bear.
    if (!engine::AudioBlockSignals::projectEngineAttached.load(std::memory_order_relaxed)) {
        engine::AudioBlockSignals::signalBoth();
    }
    const ActionScope action(*this);
    if (auto* configuration = dynamic_cast<kst::engine_configuration::EngineConfiguration*>(getRootObject())) {
        configuration->onTick();
    }
}

} // namespace kst::core
