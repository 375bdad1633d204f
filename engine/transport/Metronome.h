// engine/transport/Metronome.h — the record of "metronome": the click of the project's beat grid. Its switch,
// level, ticks switch and alignment delay reach the node as the schema's messages 0 to 3, on every store; its
// node starts from the stored values and sends its click to the send audio source of "output".
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/MetronomeBase.h"

namespace kst::core {

class Metronome : public MetronomeBase {
public:
    using MetronomeBase::MetronomeBase;

    /// The node with its processor in the stored state, sending to the node of "output": none while "output"
    /// holds no send audio source (a document read from a file leaves the transient relationship empty).
    EngineObjectNode* instantiateNode() override;
};

} // namespace kst::core
