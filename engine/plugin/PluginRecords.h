// engine/plugin/PluginRecords.h — the records of the plug-in domain: the VST 2 and VST 3 contents of plug-in
// devices and their parameter atoms. The executable and every test binary that makes these objects call it before
// any document is read.
#pragma once

namespace kst::core {

void installPluginRecords();

} // namespace kst::core
