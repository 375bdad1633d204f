// engine/model/core/NoteTriggerPort.h — a port of note triggers: the processor gets it as port kind 14.
#pragma once

#include "engine/model/core/NoteTriggerPortBase.h"

namespace kst::core {

class NoteTriggerPort final : public FixedKindPort<NoteTriggerPortBase, 14> {
public:
    using FixedKindPort::FixedKindPort;
};

} // namespace kst::core
