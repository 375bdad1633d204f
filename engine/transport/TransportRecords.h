// engine/transport/TransportRecords.h — the records of the transport's domain: the transport, the metronome, the
// preview transport, the Ableton Link component and the transport component. Installed once at start-up, before
// any document is read, by the engine and by every test binary that reads documents with them
// (installTransportNodeFactories installs them with the nodes).
#pragma once

namespace kst::core {

void installTransportRecords();

} // namespace kst::core
