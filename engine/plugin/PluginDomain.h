// engine/plugin/PluginDomain.h — what the plug-in domain installs below itself at start-up: the listener through
// which the project document tells the plug-in hosts of the application's activation, and the node factories of
// its records.
#pragma once

namespace kst::core {

/// Once, before any document is served; the executable and the tests that need it call it.
void installPluginDomain();
/// Takes the node factories back (tests that install them for a while).
void removePluginNodeFactories();

} // namespace kst::core
