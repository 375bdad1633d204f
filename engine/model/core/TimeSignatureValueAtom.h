// engine/model/core/TimeSignatureValueAtom.h — the value atom of the transport's time signature: the packed word
// with the position, bar and tick count it starts from. Every one of the four that the front end sets goes to the
// node with the other three (message 2); what automation or a launched clip plays comes back from the node and is
// handed to the front end as "set_value_from_automation_playback". The atom has no processors of its own.
//
// Document thread only, like every document object.
#pragma once

#include "engine/model/core/TimeSignatureValueAtomBase.h"

#include <cstdint>

namespace kst::core {

class TimeSignatureValueAtom : public TimeSignatureValueAtomBase {
public:
    /// The node's report of the value it plays (message 0): the word, the start (beat time), the bar, the ticks
    /// and whether a launched clip set it.
    static constexpr std::uint32_t PLAYED_VALUE_ARGUMENTS = 5;

    using TimeSignatureValueAtomBase::TimeSignatureValueAtomBase;

    // Each stores a value that differs, then sends the whole time signature to the node (message 2).
    void setValue(std::int32_t value) override;
    void setStartTime(double value) override;
    void setStartMeasure(std::int32_t value) override;
    void setStartTicks(std::int32_t value) override;

    /// Message 0 goes to the front end with the start in beats; other ids are the value atom's.
    void handleNodeMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// The start as the node takes it: beat time (beats × 2^32, truncated); a start that beat time cannot hold
    /// (not finite, or beyond its range) is beat 0.
    std::int64_t getStartBeatTime() const noexcept;

private:
    void sendTimeSignatureToNode();
};

} // namespace kst::core
