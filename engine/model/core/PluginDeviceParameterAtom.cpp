/*
 * Answers both conversions between a parameter's value and its text with a refusal that names the
 * operation; the arguments are ignored, so no input changes the outcome.
 */
#include "engine/model/core/PluginDeviceParameterAtom.h"

#include "orrery/core/GeneratedOperations.h"

namespace kst::core {

void PluginDeviceParameterAtom::askEngineToComputeTextFromNormalizedValue(std::int32_t, double)
{
    orrery::core::refuseOperation(*this, "ask_engine_to_compute_text_from_normalized_value");
}

void PluginDeviceParameterAtom::askEngineToComputeNormalizedValueFromText(std::int32_t, const base::core::String&)
{
    orrery::core::refuseOperation(*this, "ask_engine_to_compute_normalized_value_from_text");
}

} // namespace kst::core
