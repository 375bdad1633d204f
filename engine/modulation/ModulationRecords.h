// engine/modulation/ModulationRecords.h — the start-up installation of the modulation domain.
// installModulationRecords installs the records alone, for test binaries that read or build these objects without
// their nodes; installModulationNodeFactories installs them with the nodes, as the executable does. Both run before
// any document is read.
#pragma once

namespace kst::core {

void installModulationRecords();
void installModulationNodeFactories();

} // namespace kst::core
