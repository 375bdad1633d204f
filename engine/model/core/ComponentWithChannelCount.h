// engine/model/core/ComponentWithChannelCount.h — a component whose channel count the front end chooses; the
// generated hook stores it, and subclasses that pass it on override the hook.
#pragma once

#include "engine/model/core/ComponentWithChannelCountBase.h"

namespace kst::core {

class ComponentWithChannelCount : public ComponentWithChannelCountBase {
public:
    using ComponentWithChannelCountBase::ComponentWithChannelCountBase;
};

} // namespace kst::core
