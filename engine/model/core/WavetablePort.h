// engine/model/core/WavetablePort.h — the port that names an oscillator's wavetable: the processor gets it as
// port kind 24.
#pragma once

#include "engine/model/core/WavetablePortBase.h"

namespace kst::core {

/// Carries no events: the kind only names what the port is.
class WavetablePort final : public FixedKindPort<WavetablePortBase, 24> {
public:
    using FixedKindPort::FixedKindPort;
};

} // namespace kst::core
