// engine/sequencer/EventNodeMessages.h — how an event's node takes one value of a message from its record: the
// value the record carries first, when it has the tag the node expects. Audio thread.
#pragma once

#include "engine/node/NodeMessageArguments.h"

#include "engine/graph/Arguments.h"

namespace kst::core {

/// When arguments hold a first value with tag, field = read(arguments); whether it did. A record without it
/// changes nothing.
template <typename Field, typename Read>
bool takeFirstValue(const engine::Arguments* arguments, engine::Arguments::Tag tag, Field& field, Read read)
{
    if (!hasFirstArgument(arguments, tag)) {
        return false;
    }
    field = read(*arguments);
    return true;
}

} // namespace kst::core
