// engine/model/core/ComponentSettings.h — the engine-level settings of a component: its inport wiring and two
// polyphony flags. Whether the component is effectively polyphonic decides its voice count, so a value from the
// front end makes the owning component recompute and send it, and reaches the settings object's own node.
#pragma once

#include "engine/model/core/ComponentSettingsBase.h"

#include "orrery/core/GeneratedOperations.h"

namespace kst::core {

class ComponentSettings : public ComponentSettingsBase {
public:
    using ComponentSettingsBase::ComponentSettingsBase;

    /// Stores when it differs; then the owning component, when there is one, hears of it and sends its voice
    /// count, and the node, when there is one, gets the value; both also for an unchanged value.
    void setIsEffectivelyPolyphonic(bool value) override;

    /// The settings node, with the current polyphony.
    EngineObjectNode* instantiateNode() override;

    /// Refused with a report: the connection's values do not reach the settings node yet.
    void inportConnectionChanged(InportConnection*) override
    {
        orrery::core::refuseOperation(*this, ComponentSettingsClass::InportConnectionChangedOperationDefinition::NAME);
    }
};

} // namespace kst::core
