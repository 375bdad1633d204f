// engine/model/core/Component.h — an engine object with ports and a settings object. Its node learns of a new
// settings object through the settings object's node, and of its voice count, which the component derives from
// its settings and the device it sits in, through a message that every change of either sends.
#pragma once

#include "engine/model/core/ComponentBase.h"

#include "engine/node/ComponentInterface.h"

#include <cstdint>

namespace kst::core {

class RootGenericModule;

/// The nearest root generic module that encloses object, walking its owners up from object's owner: a root
/// generic module answers itself, a native device its device contents, a plug-in device the plug-in root generic
/// module of its contents; null when the owners run out or such a device lacks its contents.
RootGenericModule* findRootGenericModule(const orrery::core::ModelObject& object);

class Component : public ComponentBase, public ComponentInterface {
public:
    /// One engine object argument: the settings object's node, or null when the component has none.
    static constexpr std::uint32_t SETTINGS_NODE_MESSAGE = 0x10000001;
    /// One int32: the voice count.
    static constexpr std::uint32_t VOICE_COUNT_MESSAGE = 0x10000000;

    using ComponentBase::ComponentBase;

    /// Stores settings (announcing a replacement only when it differs), then, when the component has a node,
    /// sends it the settings object's node, made on first use, even when the value did not change.
    void setSettings(orrery::core::ModelObject* settings) override;

    /// The settings object's polyphony was set; nothing for a plain component.
    virtual void onPolyphonyChanged(bool effectivelyPolyphonic);
    /// Sends the voice count to the node, also when it did not change; nothing without a node.
    virtual void sendVoiceCountToNode();

    /// 1, unless the settings say effectively polyphonic: then the allocated voices of the nearest enclosing
    /// device contents (a native device stands for its contents), or 1 when another root module or a plug-in
    /// device comes first or nothing does.
    std::int32_t computeVoiceCount() override;
    EngineObjectNode* makeSettingsNode() override;
};

} // namespace kst::core
