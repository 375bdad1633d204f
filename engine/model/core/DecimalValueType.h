// engine/model/core/DecimalValueType.h — the range, default, domains, origin and smoothing of a continuous value
// (and of a tempo). The value atom that owns the type scales and smooths its value by them, so every edit of one
// of them from the front end reaches that atom's node, changed or not; the display hints (pixel step size, unit)
// stay in the document.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/DecimalValueTypeBase.h"

#include <cstdint>

namespace kst::core {

class EngineObject;
class EngineObjectNode;

class DecimalValueType : public DecimalValueTypeBase {
public:
    /// Messages to the owner's node: the range ends and the default (double); the domains and the origin (the
    /// enumeration value's id, int32); the smoothing (bool).
    static constexpr std::uint32_t MIN_MESSAGE = 3;
    static constexpr std::uint32_t MAX_MESSAGE = 4;
    static constexpr std::uint32_t DOMAIN_MESSAGE = 5;
    static constexpr std::uint32_t ENGINE_DOMAIN_MESSAGE = 6;
    static constexpr std::uint32_t VALUE_ORIGIN_MESSAGE = 7;
    static constexpr std::uint32_t PARAMETER_SMOOTHING_MESSAGE = 8;
    static constexpr std::uint32_t DEFAULT_VALUE_MESSAGE = 9;

    using DecimalValueTypeBase::DecimalValueTypeBase;

    // Each stores a value that differs (a NaN always does), then sends it to the owner's node, also when
    // unchanged.
    void setMin(double value) override;
    void setMax(double value) override;
    void setDefaultValue(double value) override;
    void setDomain(const orrery::core::EnumValue* value) override;
    void setEngineDomain(const orrery::core::EnumValue* value) override;
    void setValueOrigin(const orrery::core::EnumValue* value) override;
    void setParameterSmoothing(bool value) override;

    void setOwnerReference(orrery::core::Relationship* ownerReference) override;

private:
    /// The node of the engine object that owns this type; null without such an owner or its node, and then
    /// nothing is sent: a node reads the type's current values when it is built.
    EngineObjectNode* ownerNode() const;
    void sendDouble(std::uint32_t messageId, double value) const;
    void sendEnumId(std::uint32_t messageId, const orrery::core::EnumValue* value) const;

    /// The owner while it is an engine object, found when the type is attached: finding it on every store costs a
    /// cast through the owner's deep class tree, several times the message itself.
    EngineObject* mEngineOwner = nullptr;
};

} // namespace kst::core
