// engine/plugin/PluginRecords.h — the hand-written records of the plug-in domain, installed below it at start-up so
// that the generated classes make them.
#pragma once

namespace kst::core {

/// Once, before any document is read; the executable and the tests that make plug-in objects call it.
void installPluginRecords();

} // namespace kst::core
