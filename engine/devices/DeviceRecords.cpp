#include "engine/devices/DeviceRecords.h"

#include "engine/devices/AuxiliaryDeviceNodes.h"
#include "engine/devices/DeviceChainMeter.h"
#include "engine/devices/DeviceOutputCollectorAtom.h"
#include "engine/devices/ModuleNodes.h"
#include "engine/devices/NativeDeviceNode.h"
#include "engine/devices/ProxyPortComponentNodes.h"
#include "engine/devices/SumAtom.h"

#include "engine/model/core/AuxiliaryDevice.h"
#include "engine/model/core/DeviceContents.h"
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

} // namespace

void installDeviceRecords()
{
    SumAtomClass::installRecord<SumAtom>();
    DeviceOutputCollectorAtomClass::installRecord<DeviceOutputCollectorAtom>();
    DeviceChainMeterClass::installRecord<DeviceChainMeter>();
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
    });
}

void removeDeviceNodeFactories()
{
    for (const char* name : DEVICE_NODE_CLASSES) {
        installNodeFactory(name, nullptr);
    }
}

} // namespace kst::core
