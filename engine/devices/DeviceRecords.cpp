#include "engine/devices/DeviceRecords.h"

#include "engine/devices/AuxiliaryDeviceNodes.h"
#include "engine/devices/ChainSelectors.h"
#include "engine/devices/DeviceChain.h"
#include "engine/devices/DeviceChainMixerModule.h"
#include "engine/devices/DeviceChainMeter.h"
#include "engine/devices/DeviceOutputCollectorAtom.h"
#include "engine/devices/DrumPads.h"
#include "engine/devices/ModuleNodes.h"
#include "engine/devices/NativeDeviceNode.h"
#include "engine/devices/NestedDeviceChainContainerNodes.h"
#include "engine/devices/NestedDeviceChainNode.h"
#include "engine/devices/NestedDeviceChainSlot.h"
#include "engine/devices/ProxyPortComponentNodes.h"
#include "engine/devices/SumAtom.h"

#include "engine/model/core/AuxiliaryDevice.h"
#include "engine/model/core/DeviceContents.h"
#include "engine/model/core/NestedDeviceChain.h"
#include "engine/model/core/NodeFactories.h"
#include "engine/model/core/Port.h"
#include "engine/model/core/ProxyPortComponent.h"

namespace kst::core {

namespace {

/// The code of the proxy's port, read once, when the node is made: a later port keeps the node. None without a
/// port.
std::int32_t portTypeCodeOf(EngineObject& object)
{
    const auto* proxy = dynamic_cast<const ProxyPortComponent*>(&object);
    const auto* port = proxy != nullptr ? dynamic_cast<const Port*>(proxy->getPort()) : nullptr;
    return port != nullptr ? port->getPortKindCode() : Port::GENERIC_SIGNAL_KIND;
}

EngineObjectNode* newProxyInPortComponentNode(EngineObject& object)
{
    return newProxyInPortNode(&object, portTypeCodeOf(object));
}

EngineObjectNode* newProxyOutPortComponentNode(EngineObject& object)
{
    return newProxyOutPortNode(&object, portTypeCodeOf(object));
}

EngineObjectNode* newDeviceContentsNode(EngineObject& object)
{
    const auto* contents = dynamic_cast<const DeviceContents*>(&object);
    return new DeviceContentsNode(&object, contents == nullptr || contents->getTrueMono());
}

/// The device's node holds the node of the contents it has now (made on first use), or none.
EngineObjectNode* newAuxiliaryDeviceNode(EngineObject& object)
{
    auto* device = dynamic_cast<AuxiliaryDevice*>(&object);
    return new AuxiliaryDeviceNode(&object, device != nullptr ? device->takeContentsNode() : nullptr);
}

/// Built from the device as it is now, its companions' and contents' nodes made where missing.
EngineObjectNode* newNativeDeviceNode(EngineObject& object)
{
    auto* device = dynamic_cast<Device*>(&object);
    return device != nullptr ? new NativeDeviceNode(&object, device->takeNodeParts()) : nullptr;
}

/// Built around the node of its device chain, which becomes that chain's node; none for a chain read without one,
/// or whose device chain has a node of its own already.
EngineObjectNode* newNestedDeviceChainNode(EngineObject& object)
{
    auto* nested = dynamic_cast<NestedDeviceChain*>(&object);
    auto* chain = nested != nullptr ? dynamic_cast<DeviceChain*>(nested->getDeviceChain()) : nullptr;
    if (chain == nullptr || chain->getNode() != nullptr) {
        return nullptr;
    }
    auto* node = new NestedDeviceChainNode(&object, nested->takeNodeParts(), chain, chain->takeNodeParts());
    chain->adoptEmbeddedNode(&node->getDeviceChainNode());
    return node;
}

} // namespace

void installDeviceRecords()
{
    SumAtomClass::installRecord<SumAtom>();
    DeviceOutputCollectorAtomClass::installRecord<DeviceOutputCollectorAtom>();
    DeviceChainMeterClass::installRecord<DeviceChainMeter>();
    DeviceChainClass::installRecord<DeviceChain>();
    DeviceChainMixerModuleClass::installRecord<DeviceChainMixerModule>();
    NestedDeviceChainSlotClass::installRecord<NestedDeviceChainSlot>();
    DrumPadsClass::installRecord<DrumPads>();
    InstrumentSelectorClass::installRecord<InstrumentSelector>();
    EffectSelectorClass::installRecord<EffectSelector>();
    NoteEffectSelectorClass::installRecord<NoteEffectSelector>();
}

void installDeviceNodeFactories()
{
    installDeviceRecords();
    installNodeFactories({
        {DEVICE_NODE_CLASSES[0], &newNodeOf<GroupModuleNode>},
        {DEVICE_NODE_CLASSES[1], &newNodeOf<PluginRootGenericModuleNode>},
        {DEVICE_NODE_CLASSES[2], &newDeviceContentsNode},
        {DEVICE_NODE_CLASSES[3], &newProxyInPortComponentNode},
        {DEVICE_NODE_CLASSES[4], &newProxyOutPortComponentNode},
        {DEVICE_NODE_CLASSES[5], &newAuxiliaryDeviceNode},
        {DEVICE_NODE_CLASSES[6], &newNodeOf<AuxiliaryDeviceContentsNode>},
        {DEVICE_NODE_CLASSES[7], &newNodeOf<AuxiliaryDeviceGridNode>},
        {DEVICE_NODE_CLASSES[8], &newNativeDeviceNode},
        {DEVICE_NODE_CLASSES[9], &newNestedDeviceChainNode},
        {DEVICE_NODE_CLASSES[10], &newNodeOf<ParallelNestedDeviceChainContainerNode>},
        {DEVICE_NODE_CLASSES[11], &newNodeOf<NoteEffectLayerNode>},
        {DEVICE_NODE_CLASSES[12], &newChainSelectorNode},
    });
}

void removeDeviceNodeFactories()
{
    for (const char* name : DEVICE_NODE_CLASSES) {
        installNodeFactory(name, nullptr);
    }
}

} // namespace kst::core
