// engine/model/core/BooleanPort.h — a discrete parameter of switches: the processor gets it as port kind 26.
#pragma once

#include "engine/model/core/BooleanPortBase.h"

namespace kst::core {

class BooleanPort final : public FixedKindPort<BooleanPortBase, 26> {
public:
    using FixedKindPort::FixedKindPort;
};

} // namespace kst::core
