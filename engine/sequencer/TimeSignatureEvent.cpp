#include "engine/sequencer/TimeSignatureEvent.h"

#include "engine/model/core/NodeMessage.h"

#include "engine/graph/Arguments.h"
#include "engine/graph/BeatTime.h"

#include <optional>

namespace kst::core {

void TimeSignatureEvent::setTime(double value)
{
    TimeSignatureEventBase::setTime(value);
    sendToNodeIfAny(*this, TIME_MESSAGE, [value](engine::Arguments& arguments) { arguments.addDouble(value); });
    // A time that beat time cannot hold has no defined conversion: the node hears of it as a double only.
    if (const std::optional<engine::BeatTime> time = engine::BeatTime::fromBeatsChecked(value)) {
        sendToNodeIfAny(*this, BEAT_TIME_MESSAGE,
                        [&time](engine::Arguments& arguments) { arguments.addBeatTime(*time); });
    }
}

} // namespace kst::core
