// engine/routing/RoutingRecords.h — installs the records of the port observers. The executable calls it at
// start-up, before any document is read, as does each test binary that reads or builds these objects.
#pragma once

namespace kst::core {

void installRoutingRecords();

} // namespace kst::core
