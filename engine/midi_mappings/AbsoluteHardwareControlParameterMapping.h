// engine/midi_mappings/AbsoluteHardwareControlParameterMapping.h — a fader's or knob's mapping onto one parameter,
// whose node reports when the control catches the parameter or loses it; the front end hears of each change.
#pragma once

#include "engine/model/core/AbsoluteHardwareControlParameterMappingBase.h"

#include <cstdint>

namespace kst::core {

/// Document thread only.
class AbsoluteHardwareControlParameterMapping final : public AbsoluteHardwareControlParameterMappingBase {
public:
    /// From the node: the catch state (bool).
    static constexpr std::uint32_t CAUGHT_MESSAGE = 2;

    using AbsoluteHardwareControlParameterMappingBase::AbsoluteHardwareControlParameterMappingBase;

    /// The catch state goes to the front end and is stored; other messages and malformed ones are ignored.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;
};

} // namespace kst::core
