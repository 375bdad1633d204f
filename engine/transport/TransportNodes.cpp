#include "engine/transport/TransportNodes.h"

#include "engine/model/core/EngineObject.h"

namespace kst::core {

void installTransportNodeFactories()
{
    installNodeClass<TransportNode>("kestrel_core.transport");
    installNodeClass<MetronomeNode>("kestrel_core.metronome");
    installNodeClass<MidiTimecodeComponentNode>("kestrel_core.midi_timecode_component");
    installNodeClass<MidiClockMasterComponentNode>("kestrel_core.midi_clock_master_component");
}

} // namespace kst::core
