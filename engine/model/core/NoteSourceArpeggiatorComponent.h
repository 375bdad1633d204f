// engine/model/core/NoteSourceArpeggiatorComponent.h — the arpeggiator of a control-script note source. Its mode
// reaches its node as the mode's integer; the other settings' messages come from the schema.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/NoteSourceArpeggiatorComponentBase.h"

#include <cstdint>

namespace kst::core {

class NoteSourceArpeggiatorComponent : public NoteSourceArpeggiatorComponentBase {
public:
    /// Message to the node: the mode's integer (int32).
    static constexpr std::uint32_t MODE_MESSAGE = COMPONENT_MESSAGES + 9;

    using NoteSourceArpeggiatorComponentBase::NoteSourceArpeggiatorComponentBase;

    /// Stores a mode that differs, then sends the node its integer, whether it differed or not.
    void setMode(const orrery::core::EnumValue* value) override;
};

} // namespace kst::core
