/*
 * Receives the catch state that the mapping's node sends and passes it to the base class.
 */
#include "engine/midi_mappings/AbsoluteHardwareControlParameterMapping.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

void AbsoluteHardwareControlParameterMapping::handleNodeMessage(std::uint32_t messageId,
                                                                engine::Arguments* arguments)
{
    // The order of the checks matters: the tag is read only once a first value is known to exist.
    if (messageId == CAUGHT_MESSAGE && arguments != nullptr && arguments->getCount() >= 1 &&
        arguments->getTag(0) == engine::Arguments::BOOL) {
        setHasBeenCaughtAndReport(arguments->getBool(0));
    }
}

} // namespace kst::core
