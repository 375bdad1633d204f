// engine/process/EngineConfiguration.h — the root of the engine-configuration document, which the front end keeps
// in the engine for the process's whole life: its setters publish the settings that engine code reads without the
// document (ProcessSettings.h), and it performs the front end's debugging operations.
#pragma once

#include "engine/model/engine_configuration/EngineConfigurationBase.h"

#include <cstdint>

namespace kst::engine_configuration {

/// Every setter runs on the configuration's document thread. Each publishing setter stores a value that differs
/// and publishes the value whether or not it differed, so a repeated value from the front end reaches the
/// readers again.
class EngineConfiguration : public EngineConfigurationBase {
public:
    using EngineConfigurationBase::EngineConfigurationBase;
    ~EngineConfiguration() override;

    /// The configuration whose login succeeded, or null. Thread-safe: yes.
    static EngineConfiguration* getInstance() noexcept;

    /// Once the document has been received: it becomes the process-wide configuration.
    void onLoginSucceeded();
    /// The front end has gone and the process is about to end: stops the engine's background threads.
    void shutdown();
    /// The configuration's work on every tick of its document thread, inside an action.
    void tick() {}

    void setRecordingCorrectionOffset(std::int32_t value) override;
    void setAlwaysPlayMetronomeDuringPreRoll(bool value) override;
    void setShouldCheckDocumentInvariants(bool value) override;
    /// Switches the base library's assertion checking.
    void setAreEngineAssertionsEnabled(bool value) override;
    void setShouldTraceInPluginHost(bool value) override;
    void setShouldDebugPluginHost(bool value) override;
    void setPlayPartialNotes(bool value) override;
    /// Switches the engine's simulated underruns.
    void setShouldSimulateUnderruns(bool value) override;
    /// Published in milliseconds.
    void setAudioDeviceNotRespondingTimeout(std::int32_t value) override;

    /// Ends the process with the report "Illegal state: simulate crash".
    [[noreturn]] void crashEngine() override;
    /// The engine has nothing to do when the front end's hardware changes.
    void connectedHardwareChanged() override {}
    /// The three simulations act on the open audio device; without one each writes one line to the log.
    void simulateAudioThreadDying() override;
    void simulateAudioThreadHang() override;
    void simulateAudioThreadHangWhileProcessingAudio() override;
};

} // namespace kst::engine_configuration
