// engine/devices/DeviceRecords.h — installs the records of the devices' domain (the sum atom, the device output
// collector, the device chain meter, device chains, their strips, nested chain slots, drum pads, the chain
// selectors' variants) and the nodes of its classes (generic modules, device contents, proxy port components,
// auxiliary devices, their contents and grids, native devices, nested chains and their list containers, chain
// selectors). The executable calls installDeviceNodeFactories at start-up, before any document is read; a test
// binary that reads or builds these objects calls installDeviceRecords, and installDeviceNodeFactories when it
// wants their nodes.
#pragma once

namespace kst::core {

void installDeviceRecords();
/// installDeviceRecords, then the node factories of the classes below.
void installDeviceNodeFactories();
/// The classes whose node factories installDeviceNodeFactories installs.
inline constexpr const char* DEVICE_NODE_CLASSES[] = {
    "kestrel_core.group_module",           "kestrel_core.plugin_root_generic_module",
    "kestrel_core.device_contents",        "kestrel_core.proxy_in_port_component",
    "kestrel_core.proxy_out_port_component",
    "kestrel_core.auxiliary_device",       "kestrel_core.auxiliary_device_contents",
    "kestrel_core.auxiliary_device_grid",
    "kestrel_core.native_device",
    "kestrel_core.nested_device_chain",    "kestrel_core.parallel_nested_device_chain_container",
    "kestrel_core.note_effect_layer",      "kestrel_core.chain_selector",
};
/// Removes the node factories of DEVICE_NODE_CLASSES again, for tests that installed them.
void removeDeviceNodeFactories();

} // namespace kst::core
