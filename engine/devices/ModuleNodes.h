// engine/devices/ModuleNodes.h — the nodes of generic modules, built from their modules: a new node takes in the
// nodes of the module's current child components, proxy in-ports and proxy out-ports (made where missing) as its
// lists 0 to 2, and a root module's node the existing nodes of its components to execute as list 3, its sleep
// settings, its strategy and its proxies (the in-port proxies by place and kind, the out-port proxies by kind), so
// that a node made after its module's edits starts where the edits left the module. Only the device contents'
// node sleeps.
// The device contents' node also takes the device's voice count on every refresh and answers its true-mono flag.
// Both root modules build their converters from the engine's converter stages and follow their proxy lists' edits:
// the in-port proxies are items 0 (audio) and 1 (notes) of node list 1, the out-port proxies those of list 2 by kind.
//
// Document thread while a node is built; audio thread once it is in the graph.
#pragma once

#include "engine/node/GenericModuleNodeBase.h"
#include "engine/node/RootGenericModuleNode.h"

#include <cstdint>

namespace engine {
class Arguments;
}

namespace kst::core {

/// The node of a generic module below a device's root module.
class GenericModuleNode : public GenericModuleNodeBase {
public:
    explicit GenericModuleNode(EngineObjectInterface* object) : GenericModuleNodeBase(object) {}

    /// The voice count, then lists 0 to 2 from the module.
    void refresh() override;
};

class GroupModuleNode final : public GenericModuleNode {
public:
    using GenericModuleNode::GenericModuleNode;
};

/// The root module of a plug-in device.
class PluginRootGenericModuleNode final : public RootGenericModuleNode {
public:
    explicit PluginRootGenericModuleNode(EngineObjectInterface* object);

    /// The voice count, then the module's lists and settings.
    void refresh() override;

protected:
    void proxyListsChanged() override;
};

class DeviceContentsNode final : public RootGenericModuleNode {
public:
    /// One bool: true mono.
    static constexpr std::uint32_t TRUE_MONO_MESSAGE = 4;
    /// One int32: the voice count, 1 to MAX_VOICES.
    static constexpr std::uint32_t VOICE_COUNT_MESSAGE = 5;

    DeviceContentsNode(EngineObjectInterface* object, bool trueMono);

    /// The module's lists and settings, then the voice count from the device contents' "allocated_voices".
    void refresh() override;
    bool isTrueMono() const override { return mTrueMono; }
    bool isNativeContents() const override { return true; }
    /// Messages 4 and 5; the others are the root module's. A voice count outside 1 to MAX_VOICES is ignored.
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

protected:
    void proxyListsChanged() override;

private:
    bool mTrueMono;
};

} // namespace kst::core
