#include "engine/model/engine_configuration/DirectMidiHardwareControlAdjustmentMapping.h"

#include "engine/model/engine_configuration/MidiEventValueMatcher.h"

namespace kst::engine_configuration {

bool DirectMidiHardwareControlAdjustmentMapping::processMidiEvent(const engine::midi::MidiEvent& event, bool,
                                                                  std::int64_t time)
{
    // The relationship's target class is a value matcher, whose record every matcher derives from.
    auto* matcher = static_cast<MidiEventValueMatcher*>(getMidiEventValueMatcher());
    std::int64_t value = 0;
    std::int32_t bits = 0;
    if (matcher == nullptr || !matcher->match(event, value, bits)) {
        return false;
    }
    apply(value, (std::int64_t{1} << bits) - 1, time);
    return true;
}

} // namespace kst::engine_configuration
