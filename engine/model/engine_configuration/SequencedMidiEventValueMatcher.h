// engine/model/engine_configuration/SequencedMidiEventValueMatcher.h — joins the parts that two matchers take
// from two messages in a row into one value whose bit count is theirs added.
#pragma once

#include "engine/model/engine_configuration/SequencedMidiEventValueMatcherBase.h"

namespace kst::engine_configuration {

/// Document thread only.
class SequencedMidiEventValueMatcher : public SequencedMidiEventValueMatcherBase {
public:
    using SequencedMidiEventValueMatcherBase::SequencedMidiEventValueMatcherBase;

    /// Refuses parts that add up to more bits than a value holds.
    void onRead() override;
    std::int32_t getDeliveredBitCount() const override;
};

} // namespace kst::engine_configuration
