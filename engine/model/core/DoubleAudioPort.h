// engine/model/core/DoubleAudioPort.h — a port of double-precision audio: the processor gets it as port kind 4.
#pragma once

#include "engine/model/core/DoubleAudioPortBase.h"

namespace kst::core {

/// One 64-bit channel, whatever its channel count says.
class DoubleAudioPort final : public FixedKindPort<DoubleAudioPortBase, 4> {
public:
    using FixedKindPort::FixedKindPort;
};

} // namespace kst::core
