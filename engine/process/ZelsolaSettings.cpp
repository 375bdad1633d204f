/*
 * Passes time-stretch tuning from the configuration object straight to process-wide atomics, one
 * setting at a time. The setters do not call their base versions, so the object's own values stay
 * as they were. Doubles go through a check for finite values first; the integers and the switch
 * are published as they come.
 */
#include "engine/process/ZelsolaSettings.h"

#include "engine/node/ProcessSettings.h"

#include "orrery/core/NumericAttributeDefinition.h"
#include "orrery/core/ValueOutOfRangeException.h"

#include "base/core/PrimitiveValue.h"

#include <atomic>
#include <cmath>

namespace kst::engine_configuration {

namespace {

using kst::core::TimeStretchSettings;

/// Publishes a finite value of Member; refuses any other with the range error, publishing nothing.
template <typename Member>
void publishFinite(ZelsolaSettings& settings, std::atomic<double>& setting, double value)
{
    // Tested before anything is published, so after a refusal the workers go on with the previous
    // value. NaN and both infinities are refused; zero and negative numbers pass here.
    if (!std::isfinite(value)) {
        throw orrery::core::ValueOutOfRangeException(Member::in(*settings.getClassDefinition()),
                                                     new base::core::Double(value));
    }
    kst::core::publishSetting(setting, value);
}

} // namespace

void ZelsolaSettings::setOnsetExtendMs(double value)
{
    publishFinite<ZelsolaSettingsClass::OnsetExtendMsAttributeDefinition>(*this, TimeStretchSettings::onsetExtension,
                                                                          value);
}

void ZelsolaSettings::setFadeMs(double value)
{
    publishFinite<ZelsolaSettingsClass::FadeMsAttributeDefinition>(*this, TimeStretchSettings::fadeLength, value);
}

// An integer has no NaN or infinity, so there is nothing for publishFinite to refuse, and this
// setter adds no range check of its own.
void ZelsolaSettings::setSoloSubband(std::int32_t value)
{
    kst::core::publishSetting(TimeStretchSettings::soloSubband, value);
}

void ZelsolaSettings::setUhdFilterlen(double value)
{
    publishFinite<ZelsolaSettingsClass::UhdFilterlenAttributeDefinition>(*this, TimeStretchSettings::filterLengthFactor,
                                                                         value);
}

void ZelsolaSettings::setUhdEnableAmplifier(bool value)
{
    kst::core::publishSetting(TimeStretchSettings::amplifierEnabled, value);
}

void ZelsolaSettings::setUhdFadeTime(std::int32_t value)
{
    kst::core::publishSetting(TimeStretchSettings::minimumFadeTime, value);
}

} // namespace kst::engine_configuration
