/*
 * Connects the plug-in code to the rest of the engine and disconnects it again. Installing
 * registers a listener that passes application activation on to PluginManager, and a node factory
 * under each plug-in class name. Removing puts null in the same places, so the two functions must
 * cover the same set of names.
 */
#include "engine/plugin/PluginDomain.h"

#include "engine/plugin/PluginDeviceContentsNode.h"
#include "engine/plugin/PluginDeviceNode.h"
#include "engine/plugin/PluginDeviceParameterAtomNode.h"
#include "engine/plugin/PluginManager.h"
#include "engine/plugin/PluginMultioutDeviceChainContainerNode.h"
#include "engine/plugin/PluginOutputNestedDeviceChainNode.h"

#include "engine/model/core/EngineObject.h"

#include "engine/node/ApplicationActivation.h"

namespace kst::core {

namespace {

// These names are the keys under which factories are installed and removed. Both functions use the
// same constants, so a new class needs a constant, a line in installPluginDomain and one in
// removePluginDomain.
constexpr const char* OUTPUT_CHAIN_CLASS = "kestrel_core.plugin_output_nested_device_chain";
constexpr const char* OUTPUT_CHAINS_CLASS = "kestrel_core.plugin_multiout_device_chain_container";
constexpr const char* CONTENTS_CLASS = "kestrel_core.plugin_device_contents";
constexpr const char* DEVICE_CLASS = "kestrel_core.plugin_device";
constexpr const char* VST2_PARAMETER_CLASS = "kestrel_core.vst2_plugin_device_parameter_atom";
constexpr const char* VST3_PARAMETER_CLASS = "kestrel_core.vst3_plugin_device_parameter_atom";

/// The in-process host hears first, then the host processes.
class PluginHostsActivation final : public ApplicationActivationListener {
public:
    void applicationHasBecomeActive() override { PluginManager::getInstance().activateAppGui(); }
    void applicationWillBecomeInactive() override { PluginManager::getInstance().deactivateAppGui(); }
};

} // namespace

void installPluginDomain()
{
    // Static because install receives its address, which must stay valid after this function
    // returns; a second call registers the same object again.
    static PluginHostsActivation activation;
    ApplicationActivationListener::install(&activation);
    installNodeFactory(OUTPUT_CHAIN_CLASS, &newPluginOutputNestedDeviceChainNode);
    installNodeFactory(OUTPUT_CHAINS_CLASS, &newPluginMultioutDeviceChainContainerNode);
    installNodeFactory(CONTENTS_CLASS, &newPluginDeviceContentsNode);
    installNodeFactory(DEVICE_CLASS, &newPluginDeviceNode);
    installNodeFactory(VST2_PARAMETER_CLASS, &newVst2PluginDeviceParameterAtomNode);
    installNodeFactory(VST3_PARAMETER_CLASS, &newVst3PluginDeviceParameterAtomNode);
}

void removePluginDomain()
{
    // Unhooks the listener before the factories, so later activation changes are no longer passed
    // to PluginManager from here.
    ApplicationActivationListener::install(nullptr);
    installNodeFactory(OUTPUT_CHAIN_CLASS, nullptr);
    installNodeFactory(OUTPUT_CHAINS_CLASS, nullptr);
    installNodeFactory(CONTENTS_CLASS, nullptr);
    installNodeFactory(DEVICE_CLASS, nullptr);
    installNodeFactory(VST2_PARAMETER_CLASS, nullptr);
    installNodeFactory(VST3_PARAMETER_CLASS, nullptr);
}

} // namespace kst::core
