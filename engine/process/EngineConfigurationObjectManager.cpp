#include "engine/process/EngineConfigurationObjectManager.h"

#include "engine/process/EngineConfiguration.h"

#include "engine/graph/AudioBlockSignals.h"

namespace kst::core {

namespace {

/// Ends the action however the work inside it ends.
class ActionScope {
public:
    explicit ActionScope(orrery::core::ObjectManager& manager) : mManager(manager) { mManager.beginAction(); }
    ~ActionScope() { mManager.endAction(); }
    ActionScope(const ActionScope&) = delete;
    ActionScope& operator=(const ActionScope&) = delete;

private:
    orrery::core::ObjectManager& mManager;
};

} // namespace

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
