// engine/atoms/AtomRecords.h — the start-up installation of the common atoms' domain. installAtomRecords installs
// the records alone, for test binaries that read or build these objects without their nodes;
// installAtomNodeFactories installs them with the nodes, as the executable does. Both run before any document is
// read.
#pragma once

namespace kst::common_atoms {

void installAtomRecords();
void installAtomNodeFactories();

} // namespace kst::common_atoms
