#include "engine/plugin/PluginDomain.h"

#include "engine/plugin/PluginManager.h"

#include "engine/node/ApplicationActivation.h"

namespace kst::core {

namespace {

/// The in-process host hears first, then the host processes.
class PluginHostsActivation final : public ApplicationActivationListener {
public:
    void applicationHasBecomeActive() override { PluginManager::getInstance().activateAppGui(); }
    void applicationWillBecomeInactive() override { PluginManager::getInstance().deactivateAppGui(); }
};

} // namespace

void installPluginDomain()
{
    static PluginHostsActivation activation;
    ApplicationActivationListener::install(&activation);
}

} // namespace kst::core
