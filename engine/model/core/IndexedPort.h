// engine/model/core/IndexedPort.h — a discrete parameter of list indices: the processor gets it as port kind 25.
#pragma once

#include "engine/model/core/IndexedPortBase.h"

namespace kst::core {

class IndexedPort final : public FixedKindPort<IndexedPortBase, 25> {
public:
    using FixedKindPort::FixedKindPort;
};

} // namespace kst::core
