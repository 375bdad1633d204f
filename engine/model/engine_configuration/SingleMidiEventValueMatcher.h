// engine/model/engine_configuration/SingleMidiEventValueMatcher.h — takes its value from one message: an event
// matcher expression picks the messages, a value expression computes the value. Both are compiled when read.
#pragma once

#include "engine/model/engine_configuration/SingleMidiEventValueMatcherBase.h"

#include "engine/midi/MidiEventExpression.h"

namespace kst::engine_configuration {

/// Document thread while read; the compiled expressions are immutable and may be evaluated on any thread.
class SingleMidiEventValueMatcher : public SingleMidiEventValueMatcherBase {
public:
    using SingleMidiEventValueMatcherBase::SingleMidiEventValueMatcherBase;

    void onRead() override;
    std::int32_t getDeliveredBitCount() const override { return getValueBitCount(); }
    /// The value expression's result, its low bits kept, of each message that the event matcher picks.
    bool match(const engine::midi::MidiEvent& event, std::int64_t& value, std::int32_t& bits) noexcept override;

    /// Null until read.
    const engine::MidiEventExpression* getEventMatcher() const { return mEventMatcher.get(); }
    const engine::MidiEventExpression* getValueExpression() const { return mValueExpression.get(); }

private:
    base::core::SmartPtr<engine::MidiEventExpression> mEventMatcher;
    base::core::SmartPtr<engine::MidiEventExpression> mValueExpression;
};

} // namespace kst::engine_configuration
