// engine/model/engine_configuration/SequencedMidiEventValueMatcher.h — joins the parts that two matchers take
// from two messages in a row into one value whose bit count is theirs added. The first part waits for the second
// across messages, whichever input sends them: while it waits, every message goes to the second matcher.
#pragma once

#include "engine/model/engine_configuration/SequencedMidiEventValueMatcherBase.h"

namespace kst::engine_configuration {

/// Document thread; match on the thread that dispatches MIDI.
class SequencedMidiEventValueMatcher : public SequencedMidiEventValueMatcherBase {
public:
    using SequencedMidiEventValueMatcherBase::SequencedMidiEventValueMatcherBase;

    /// Refuses parts that add up to more bits than a value holds.
    void onRead() override;
    std::int32_t getDeliveredBitCount() const override;
    bool match(const engine::midi::MidiEvent& event, std::int64_t& value, std::int32_t& bits) noexcept override;

private:
    // The first part while it waits for the second; under the MIDI input lock, like every match.
    bool mPending = false;
    std::uint32_t mFirstValue = 0;
    std::int32_t mFirstBits = 0;
};

} // namespace kst::engine_configuration
