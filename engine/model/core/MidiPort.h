// engine/model/core/MidiPort.h — a port of MIDI messages: the processor gets it as port kind 11.
#pragma once

#include "engine/model/core/MidiPortBase.h"

namespace kst::core {

class MidiPort final : public FixedKindPort<MidiPortBase, 11> {
public:
    using FixedKindPort::FixedKindPort;
};

} // namespace kst::core
