// engine/process/EngineConfigurationObjectManager.h — the object manager of the engine-configuration document. It
// shares the "Object Manager" thread with the project's manager, and on every tick of that thread it keeps the
// threads that pace themselves by audio blocks moving while no project engine drives them, then runs the
// configuration's own periodic work inside an action, whose changes go to the front end when it ends.
#pragma once

#include "orrery/core/DefaultObjectManager.h"

namespace kst::core {

class EngineConfigurationObjectManager : public orrery::core::DefaultObjectManager {
public:
    using orrery::core::DefaultObjectManager::DefaultObjectManager;

    /// The "Object Manager" thread only.
    void tick() override;
};

} // namespace kst::core
