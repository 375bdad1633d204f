// engine/audio_hosts/HostApiRecords.h — installs the concrete host APIs' records, so that the preferences
// module makes its host-API objects as these classes; the executable and each test binary that reads preferences
// call it once before reading.
#pragma once

namespace kst::preferences {

void installHostApiRecords();

} // namespace kst::preferences
