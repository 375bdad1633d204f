// engine/model/core/SpectrumAnalyserComponent.h — a spectrum analyser: its window function reaches the node as
// the enumeration value's ordinal, which picks the node's window table (the ordinals have gaps, so a value's
// position in the list would pick the wrong one).
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/SpectrumAnalyserComponentBase.h"

#include <cstdint>

namespace kst::core {

class SpectrumAnalyserComponent : public SpectrumAnalyserComponentBase {
public:
    /// The message to the node: the window function's ordinal (int32). The schema sends the other settings.
    static constexpr std::uint32_t WINDOW_FUNCTION_MESSAGE = 3;

    using SpectrumAnalyserComponentBase::SpectrumAnalyserComponentBase;

    /// Stores a value that differs, then sends the node the value's ordinal, changed or not.
    void setWindowFunction(const orrery::core::EnumValue* value) override;
};

} // namespace kst::core
