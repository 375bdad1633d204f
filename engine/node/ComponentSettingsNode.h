// engine/node/ComponentSettingsNode.h — the node of a component's settings object: what the component's own node
// reads of its settings on the audio thread. The component node that holds it deletes it with itself unless the
// settings object has queued its deletion through the node manager.
#pragma once

#include "engine/node/EngineObjectNode.h"

#include <cstdint>

namespace kst::core {

class ComponentSettingsNode : public EngineObjectNode {
public:
    /// One bool: whether the component is effectively polyphonic.
    static constexpr std::uint32_t POLYPHONY_MESSAGE = 4;

    explicit ComponentSettingsNode(EngineObjectInterface* object, bool effectivelyPolyphonic) noexcept
        : EngineObjectNode(object), mEffectivelyPolyphonic(effectivelyPolyphonic)
    {
    }

    bool isEffectivelyPolyphonic() const noexcept { return mEffectivelyPolyphonic; }

    /// Audio thread. A message without its bool is a programming error (an assertion) and changes nothing.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    bool mEffectivelyPolyphonic;
};

} // namespace kst::core
