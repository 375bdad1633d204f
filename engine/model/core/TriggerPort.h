// engine/model/core/TriggerPort.h — a port of triggers without values: the processor gets it as port kind 8.
#pragma once

#include "engine/model/core/TriggerPortBase.h"

namespace kst::core {

class TriggerPort final : public FixedKindPort<TriggerPortBase, 8> {
public:
    using FixedKindPort::FixedKindPort;
};

} // namespace kst::core
