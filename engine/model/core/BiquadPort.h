// engine/model/core/BiquadPort.h — a discrete parameter of biquad coefficients: the processor gets it as port
// kind 27.
#pragma once

#include "engine/model/core/BiquadPortBase.h"

namespace kst::core {

class BiquadPort final : public FixedKindPort<BiquadPortBase, 27> {
public:
    using FixedKindPort::FixedKindPort;
};

} // namespace kst::core
