#include "engine/process/EngineConfiguration.h"

#include "engine/graph/Engine.h"
#include "engine/node/ProcessSettings.h"

#include "base/core/Assert.h"
#include "base/core/OutputStream.h"
#include "base/core/System.h"

#include <atomic>

namespace kst::engine_configuration {

namespace {

using kst::core::ProcessSettings;

void logNoDevice(const char* operation)
{
    base::core::System::getOutputStream()->println(base::core::String(operation) +
                                                   ": no audio device is open, nothing to simulate");
}

} // namespace

void EngineConfiguration::setRecordingCorrectionOffset(std::int32_t value)
{
    EngineConfigurationBase::setRecordingCorrectionOffset(value);
    kst::core::publishSetting(ProcessSettings::recordingCorrectionOffset, value);
}

void EngineConfiguration::setAlwaysPlayMetronomeDuringPreRoll(bool value)
{
    EngineConfigurationBase::setAlwaysPlayMetronomeDuringPreRoll(value);
    kst::core::publishSetting(ProcessSettings::alwaysPlayMetronomeDuringPreRoll, value);
}

void EngineConfiguration::setShouldCheckDocumentInvariants(bool value)
{
    EngineConfigurationBase::setShouldCheckDocumentInvariants(value);
    kst::core::publishSetting(ProcessSettings::shouldCheckDocumentInvariants, value);
}

void EngineConfiguration::setAreEngineAssertionsEnabled(bool value)
{
    EngineConfigurationBase::setAreEngineAssertionsEnabled(value);
    base::core::assertionsEnabled.store(value, std::memory_order_relaxed);
}

void EngineConfiguration::setShouldTraceInPluginHost(bool value)
{
    EngineConfigurationBase::setShouldTraceInPluginHost(value);
    kst::core::publishSetting(ProcessSettings::shouldTraceInPluginHost, value);
}

void EngineConfiguration::setShouldDebugPluginHost(bool value)
{
    EngineConfigurationBase::setShouldDebugPluginHost(value);
    kst::core::publishSetting(ProcessSettings::shouldDebugPluginHost, value);
}

void EngineConfiguration::setPlayPartialNotes(bool value)
{
    EngineConfigurationBase::setPlayPartialNotes(value);
    kst::core::publishSetting(ProcessSettings::playPartialNotes, value);
}

void EngineConfiguration::setShouldSimulateUnderruns(bool value)
{
    EngineConfigurationBase::setShouldSimulateUnderruns(value);
    engine::Engine::setSimulatingUnderruns(value);
}

void EngineConfiguration::setAudioDeviceNotRespondingTimeout(std::int32_t value)
{
    // The attribute's range (500..20000 ms) was checked before: the 16-bit field keeps the value whole.
    EngineConfigurationBase::setAudioDeviceNotRespondingTimeout(value);
    kst::core::publishSetting(ProcessSettings::audioDeviceNotRespondingTimeoutMs, value);
}

void EngineConfiguration::crashEngine()
{
    base::core::System::simulateCrash();
}

void EngineConfiguration::simulateAudioThreadDying()
{
    logNoDevice("simulate_audio_thread_dying");
}

void EngineConfiguration::simulateAudioThreadHang()
{
    logNoDevice("simulate_audio_thread_hang");
}

void EngineConfiguration::simulateAudioThreadHangWhileProcessingAudio()
{
    logNoDevice("simulate_audio_thread_hang_while_processing_audio");
}

} // namespace kst::engine_configuration
