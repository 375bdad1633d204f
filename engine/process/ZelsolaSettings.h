// engine/process/ZelsolaSettings.h — the time-stretch tuning of the engine configuration. Six values from the front
// end go to the process-wide TimeStretchSettings that the workers read, and are not stored: the object keeps what
// it was read with, and reading it publishes nothing. "uhd_megabands" is only stored; the other five are ignored.
#pragma once

#include "engine/model/engine_configuration/ZelsolaSettingsBase.h"

#include <cstdint>

namespace kst::engine_configuration {

/// Setters run on the configuration's document thread; the workers read what they publish on their own threads.
class ZelsolaSettings : public ZelsolaSettingsBase {
public:
    using ZelsolaSettingsBase::ZelsolaSettingsBase;

    /// The published doubles refuse a value that is not finite (a ValueOutOfRangeException; nothing published):
    /// the range check lets NaN through, and the workers would compute with it.
    void setOnsetExtendMs(double value) override;
    void setFadeMs(double value) override;
    void setSoloSubband(std::int32_t value) override;
    void setUhdFilterlen(double value) override;
    void setUhdEnableAmplifier(bool value) override;
    void setUhdFadeTime(std::int32_t value) override;

    void setStepMs(double) override {}
    void setOnsetLookaheadOffsetMs(double) override {}
    void setUhdRelease(double) override {}
    void setUhdTransientBoost(double) override {}
    void setUhdWeight(double) override {}
};

} // namespace kst::engine_configuration
