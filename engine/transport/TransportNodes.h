// engine/transport/TransportNodes.h — the nodes of the transport, the metronome and the MIDI clock and timecode
// senders. So far each is the place the document node keeps for it; what they do in a block comes with the block.
//
// Document thread while built; audio thread once in the graph.
#pragma once

#include "engine/node/ComponentNode.h"

namespace kst::core {

/// The node of "transport": the project's play position and tempo.
class TransportNode final : public ComponentNode {
public:
    explicit TransportNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "metronome": the click.
class MetronomeNode final : public ComponentNode {
public:
    explicit MetronomeNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "midi_timecode_component": sends MIDI timecode.
class MidiTimecodeComponentNode final : public ComponentNode {
public:
    explicit MidiTimecodeComponentNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// The node of "midi_clock_master_component": sends MIDI clock to one output.
class MidiClockMasterComponentNode final : public ComponentNode {
public:
    explicit MidiClockMasterComponentNode(EngineObjectInterface* object) noexcept : ComponentNode(object) {}
};

/// Installs the node factories of the classes above; once at start-up.
void installTransportNodeFactories();

} // namespace kst::core
