// engine/model/core/NotePort.h — a port of notes and their expressions: the processor gets it as port kind 12.
#pragma once

#include "engine/model/core/NotePortBase.h"

namespace kst::core {

class NotePort final : public FixedKindPort<NotePortBase, 12> {
public:
    using FixedKindPort::FixedKindPort;
};

} // namespace kst::core
