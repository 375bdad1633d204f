// engine/midi_mappings/HardwareMappingRecords.h — installs the records and node factories of a project's
// hardware-controller mappings. The executable calls it at start-up, before any document is read, as does each
// test binary that reads or builds these mappings.
#pragma once

namespace kst::core {

void installHardwareMappingRecords();

} // namespace kst::core
