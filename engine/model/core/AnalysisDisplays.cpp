/*
 * Passes display settings and requests on to the displays' nodes as messages. The setters let the
 * base class store the value first and then send an int32 record, while the peak-hold reset stores
 * nothing. Without a node nothing is sent.
 */
#include "engine/model/core/AnalysisDisplays.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/EnumValue.h"

namespace kst::core {

void SpectrumAnalyserComponent::setWindowFunction(const orrery::core::EnumValue* value)
{
    SpectrumAnalyserComponentBase::setWindowFunction(value);
    // A null value is stored but not sent, so the node gets no message about it.
    if (value != nullptr && getNode() != nullptr) {
        auto* ordinal = new engine::Arguments;
        ordinal->addInt32(value->getValue());
        sendMessageToNode(getNode(), WINDOW_FUNCTION_MESSAGE, ordinal);
    }
}

std::int32_t VuMeterAtom::channelsOf(const orrery::core::EnumValue* value) noexcept
{
    // parent, scalar, mono, stereo, quad, surround_5_1, octa.
    static constexpr std::int32_t CHANNELS[] = {2, 1, 1, 2, 4, 0, 8};
    // Null becomes -1 and fails the range check, giving 0, as ordinal 7 would; ordinal 6 gives 8.
    const std::int32_t ordinal = value != nullptr ? value->getValue() : -1;
    return ordinal >= 0 && ordinal < 7 ? CHANNELS[ordinal] : 0;
}

void VuMeterAtom::setChannelCount(const orrery::core::EnumValue* value)
{
    VuMeterAtomBase::setChannelCount(value);
    if (getNode() != nullptr) {
        auto* channels = new engine::Arguments;
        channels->addInt32(channelsOf(value));
        sendMessageToNode(getNode(), CHANNEL_COUNT_MESSAGE, channels);
    }
}

void VuMeterAtom::tellEngineToResetPeakHoldValue()
{
    if (getNode() != nullptr) {
        sendMessageToNode(getNode(), RESET_PEAK_HOLD_MESSAGE, new engine::Arguments);
    }
}

} // namespace kst::core
