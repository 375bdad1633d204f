// engine/model/core/IntegerPort.h — a discrete parameter of integers: the processor gets it as port kind 25.
#pragma once

#include "engine/model/core/IntegerPortBase.h"

namespace kst::core {

class IntegerPort final : public FixedKindPort<IntegerPortBase, 25> {
public:
    using FixedKindPort::FixedKindPort;
};

} // namespace kst::core
