// engine/devices/DeviceRecords.h — installs the records of the devices' domain (the sum atom, the device output
// collector). The executable calls it at start-up, before any document is read, as does each test binary that
// reads or builds these objects.
#pragma once

namespace kst::core {

void installDeviceRecords();

} // namespace kst::core
