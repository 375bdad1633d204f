// engine/model/core/Component.h — an engine object with ports and a settings object; a new settings object
// reaches the component's node with the settings object's node.
#pragma once

#include "engine/model/core/ComponentBase.h"

#include <cstdint>

namespace kst::core {

class Component : public ComponentBase {
public:
    /// One engine object argument: the settings object's node, or null when the component has none.
    static constexpr std::uint32_t SETTINGS_NODE_MESSAGE = 0x10000001;

    using ComponentBase::ComponentBase;

    /// Stores settings (announcing a replacement only when it differs), then, when the component has a node,
    /// sends it the settings object's node, made on first use, even when the value did not change.
    void setSettings(orrery::core::ModelObject* settings) override;
};

} // namespace kst::core
