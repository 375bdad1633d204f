// engine/model/core/SoundPort.h — a discrete parameter that points at a sound: the processor gets it as port kind 28.
#pragma once

#include "engine/model/core/SoundPortBase.h"

namespace kst::core {

class SoundPort final : public FixedKindPort<SoundPortBase, 28> {
public:
    using FixedKindPort::FixedKindPort;
};

} // namespace kst::core
