#include "engine/model/core/AnalysisDisplays.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/EnumValue.h"

namespace kst::core {

void SpectrumAnalyserComponent::setWindowFunction(const orrery::core::EnumValue* value)
{
    SpectrumAnalyserComponentBase::setWindowFunction(value);
    if (value != nullptr && getNode() != nullptr) {
        auto* ordinal = new engine::Arguments;
        ordinal->addInt32(value->getValue());
        sendMessageToNode(getNode(), WINDOW_FUNCTION_MESSAGE, ordinal);
    }
}

void VuMeterAtom::tellEngineToResetPeakHoldValue()
{
    if (getNode() != nullptr) {
        sendMessageToNode(getNode(), RESET_PEAK_HOLD_MESSAGE, new engine::Arguments);
    }
}

} // namespace kst::core
