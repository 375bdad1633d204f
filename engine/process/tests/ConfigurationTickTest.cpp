/*
 * Ticks an object manager by hand and counts the signals it gives to two process-wide semaphores.
 * The manager needs its root object and thread before the first tick, and is shut down at the end.
 * Each round empties the semaphores, sets the attached flag and ticks once.
 */
#include "engine/process/EngineConfigurationObjectManager.h"
#include "engine/process/EngineConfiguration.h"
#include "engine/process/tests/ConfigurationModel.h"

#include "engine/graph/AudioBlockSignals.h"
#include "engine/graph/tests/SignalCount.h"

#include "orrery/core/EventDrivenThread.h"

#include <gtest/gtest.h>

namespace kst::core {
namespace {

using engine::tests::takeSignals;

TEST(ConfigurationTickTest, SignalsTheAudioBlockSemaphoresOnlyWhileNoProjectEngineIsAttached)
{
    using engine::AudioBlockSignals;
    const auto model = kst::engine_configuration::testing::newConfigurationModel();
    const base::core::SmartPtr<orrery::core::ModelObject> root(
        model->getClass(kst::engine_configuration::EngineConfigurationClass::ID)->newInstance());
    orrery::core::EventDrivenThread thread;
    const base::core::SmartPtr<EngineConfigurationObjectManager> manager(new EngineConfigurationObjectManager());
    manager->setRootObjectAndThread(root.get(), &thread);
    // False comes a second time to show that signalling resumes after an engine was attached.
    for (const bool attached : {false, true, false}) {
        SCOPED_TRACE(attached);
        // Signals left from an earlier round or test would add to counts that have to be exactly 0
        // or 1.
        takeSignals(AudioBlockSignals::midiSenderWake());
        takeSignals(AudioBlockSignals::midiProviderWake());
        AudioBlockSignals::projectEngineAttached.store(attached);
        manager->tick();
        EXPECT_EQ(takeSignals(AudioBlockSignals::midiSenderWake()), attached ? 0 : 1);
        EXPECT_EQ(takeSignals(AudioBlockSignals::midiProviderWake()), attached ? 0 : 1);
    }
    AudioBlockSignals::projectEngineAttached.store(false);
    manager->shutdownNow();
}

} // namespace
} // namespace kst::core
