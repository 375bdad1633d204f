/*
 * Stores the window function and tells the node which one to use.
 */
#include "engine/model/core/SpectrumAnalyserComponent.h"

#include "engine/graph/Arguments.h"

#include "orrery/core/EnumValue.h"

namespace kst::core {

void SpectrumAnalyserComponent::setWindowFunction(const orrery::core::EnumValue* value)
{
    SpectrumAnalyserComponentBase::setWindowFunction(value);
    // A null value goes to the base's store but sends nothing, as there is no ordinal to send.
    if (value != nullptr && getNode() != nullptr) {
        auto* ordinal = new engine::Arguments;
        ordinal->addInt32(value->getValue());
        sendMessageToNode(getNode(), WINDOW_FUNCTION_MESSAGE, ordinal);
    }
}

} // namespace kst::core
