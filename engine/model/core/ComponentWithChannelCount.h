// engine/model/core/ComponentWithChannelCount.h — a component whose channel count the front end chooses.
#pragma once

#include "engine/model/core/ComponentWithChannelCountBase.h"

namespace kst::core {

class ComponentWithChannelCount : public ComponentWithChannelCountBase {
public:
    using ComponentWithChannelCountBase::ComponentWithChannelCountBase;

    /// A channel count from the front end: stored when it differs. Subclasses that pass it on override it.
    void setChannelCount(const orrery::core::EnumValue* value) override
    {
        if (value != mChannelCount) {
            mChannelCount = value;
        }
    }
};

} // namespace kst::core
