/*
 * Builds the runtime node for an arpeggiator atom, handing over its transport alignment delay.
 */
#include "engine/atoms/ArpeggiatorAtom.h"

#include "engine/atoms/ArpeggiatorAtomNode.h"

namespace kst::common_atoms {

core::EngineObjectNode* ArpeggiatorAtom::instantiateNode()
{
    return new ArpeggiatorAtomNode(this, getTransportTimeAlignmentDelay());
}

} // namespace kst::common_atoms
