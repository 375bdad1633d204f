#include "engine/transport/TransportNodes.h"

#include "engine/model/core/NodeFactories.h"

namespace kst::core {

void installTransportNodeFactories()
{
    installNodeFactories({
        {"kestrel_core.transport", newNodeOf<TransportNode>},
        {"kestrel_core.metronome", newNodeOf<MetronomeNode>},
        {"kestrel_core.midi_timecode_component", newNodeOf<MidiTimecodeComponentNode>},
        {"kestrel_core.midi_clock_master_component", newNodeOf<MidiClockMasterComponentNode>},
    });
}

} // namespace kst::core
