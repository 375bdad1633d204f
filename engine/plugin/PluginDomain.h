// engine/plugin/PluginDomain.h — what the plug-in domain installs below itself at start-up: the listener through
// which the project document tells the plug-in hosts of the application's activation, and the node factories of
// its records.
#pragma once

namespace kst::core {

/// Once, before any document is served; the executable and the tests that need it call it.
void installPluginDomain();
/// Takes all of it back (tests that install it for a while).
void removePluginDomain();

} // namespace kst::core
