// engine/model/core/DecimalPort.h — a port of decimal events: the processor gets it as port kind 9.
#pragma once

#include "engine/model/core/DecimalPortBase.h"

namespace kst::core {

class DecimalPort final : public FixedKindPort<DecimalPortBase, 9> {
public:
    using FixedKindPort::FixedKindPort;
};

} // namespace kst::core
