// engine/atoms/ArpeggiatorAtom.h — the device editor's arpeggiator: the record makes an ArpeggiatorAtomNode with
// the atom's "transport_time_alignment_delay", which the schema then sends on every store (0x10000004, one int32).
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/common_atoms/ArpeggiatorAtomBase.h"

namespace kst::common_atoms {

class ArpeggiatorAtom final : public ArpeggiatorAtomBase {
public:
    using ArpeggiatorAtomBase::ArpeggiatorAtomBase;

    /// An ArpeggiatorAtomNode, enabled, reading the transport back by the atom's alignment delay.
    core::EngineObjectNode* instantiateNode() override;
};

} // namespace kst::common_atoms
