// engine/sampling/MultisampleZone.h — one zone of a multisample: the single-sample resource it owns and the keys,
// velocities and select values it sounds for, with crossfades and round robin. Every zone setting from the front
// end reaches the zone's node, also an unchanged one; "is_muted" stays in the document.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/MultisampleZoneBase.h"

#include <cstdint>

namespace kst::core {

class MultisampleZone : public MultisampleZoneBase {
public:
    /// One int32: the number of the "zone_logic" value.
    static constexpr std::uint32_t ZONE_LOGIC_MESSAGE = 12;
    /// One node: the new resource's node, made on first use, or null when the zone has no resource.
    static constexpr std::uint32_t RESOURCE_MESSAGE = 16;

    using MultisampleZoneBase::MultisampleZoneBase;

    /// Stores a value that differs; then, changed or not, sends its number.
    void setZoneLogic(const orrery::core::EnumValue* value) override;
    /// Replaces a resource that differs; then, changed or not, sends the resource's node.
    void setResource(orrery::core::ModelObject* value) override;
};

} // namespace kst::core
