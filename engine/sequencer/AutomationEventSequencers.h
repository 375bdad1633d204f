// engine/sequencer/AutomationEventSequencers.h — the sequencers that play automation of switches, selectors and
// the time signature: at every in-block time at which the position reaches an automation point they send the
// point's value, and they send the value in force whenever playback starts, stops, wraps at the loop or the
// timeline was edited (at time 0 of the next block). One clip-event inport, one outport of 32 records
// (engine::AutomationEvent of the value). Points are instantaneous: nothing of theirs plays for a while.
//
// A point of another kind than the sequencer's value (the front end may put any value event in an automation
// timeline) sends nothing. Audio thread only; built on the document thread through their processor creators.
#pragma once

#include "engine/sequencer/EventSequencerProcessorImpl.h"
#include "engine/sequencer/ValueEventNodes.h"

#include "engine/graph/ClipEvent.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/ProcessorPortLayout.h"
#include "engine/graph/TimeSignature.h"

#include "base/core/Assert.h"

#include <cstdint>

namespace kst::core {

/// Positions of the timeline and the transport are 32.32 beat time; the template's arithmetic is in that unit.
template <typename D, typename In, typename Out, typename Playing, int N>
class BeatTimeEventSequencerProcessor : public EventSequencerProcessorImpl<D, In, Out, Playing, N> {
protected:
    BeatTimeEventSequencerProcessor() = default;
};

/// The automation members: their points are instantaneous, so finding an event that plays for a while is a
/// broken invariant that ends the process.
template <typename D, typename In, typename Out>
class AutomationEventSequencerProcessor : public BeatTimeEventSequencerProcessor<D, In, Out, PlayingEvent, 4> {
public:
    /// Sends {time, the point's value, isActive}; nothing for a point of another kind.
    void emitValue(std::int32_t time, const EventNode& event, bool isActive) noexcept
    {
        const ValueEventNode* point = event.asValueEvent();
        decltype(Out::value) value{};
        if (point != nullptr && D::readValue(*point, value)) {
            this->output().add(Out{time, value, isActive});
        }
    }
    void stopAllPlayingEvents() noexcept
    {
        if (this->mEarliestEndIndex >= 0) {
            endChangedPlayingEvents();
        }
    }
    [[noreturn]] void endChangedPlayingEvents() noexcept
    {
        BASE_ILLEGAL_STATE("Shouldn't come here as we only send instantanious events");
    }
    /// Ends playback as a stop does (no block needed: points leave nothing playing), then leaves the timeline's
    /// slot and plays nothing, so that a sequencer deleted later on the document thread touches no timeline the
    /// audio thread uses. Audio thread, between blocks.
    void leaveTimeline() noexcept
    {
        if (this->mIsPlaying) {
            this->mIsPlaying = false;
            static_cast<D*>(this)->stopAllPlayingEvents();
        }
        EventSequencerProcessor::leaveTimeline();
    }

protected:
    AutomationEventSequencerProcessor() = default;
};

class BoolAutomationEventSequencerProcessor final
    : public AutomationEventSequencerProcessor<BoolAutomationEventSequencerProcessor, engine::ClipEvent,
                                               engine::AutomationEvent<bool>> {
public:
    /// Throws std::bad_alloc.
    explicit BoolAutomationEventSequencerProcessor(const engine::ProcessorPortLayout& layout);

    /// A boolean point's value; false for another kind.
    static bool readValue(const ValueEventNode& point, bool& value) noexcept;
};

/// Plays integer and indexed points; an indexed point's value is its item's position.
class EnumAutomationEventSequencerProcessor final
    : public AutomationEventSequencerProcessor<EnumAutomationEventSequencerProcessor, engine::ClipEvent,
                                               engine::AutomationEvent<int>> {
public:
    /// Throws std::bad_alloc.
    explicit EnumAutomationEventSequencerProcessor(const engine::ProcessorPortLayout& layout);

    static bool readValue(const ValueEventNode& point, int& value) noexcept;
};

/// Sends the time signature a point starts: its start time, word, measure and ticks, never set by a launcher clip.
class TimeSignatureAutomationEventSequencerProcessor final
    : public AutomationEventSequencerProcessor<TimeSignatureAutomationEventSequencerProcessor, engine::ClipEvent,
                                               engine::AutomationEvent<engine::TimeSignature>> {
public:
    /// Throws std::bad_alloc.
    explicit TimeSignatureAutomationEventSequencerProcessor(const engine::ProcessorPortLayout& layout);

    static bool readValue(const ValueEventNode& point, engine::TimeSignature& value) noexcept;
};

extern template class EventSequencerProcessorImpl<BoolAutomationEventSequencerProcessor, engine::ClipEvent,
                                                  engine::AutomationEvent<bool>, PlayingEvent, 4>;
extern template class EventSequencerProcessorImpl<EnumAutomationEventSequencerProcessor, engine::ClipEvent,
                                                  engine::AutomationEvent<int>, PlayingEvent, 4>;
extern template class EventSequencerProcessorImpl<TimeSignatureAutomationEventSequencerProcessor,
                                                  engine::ClipEvent, engine::AutomationEvent<engine::TimeSignature>,
                                                  PlayingEvent, 4>;
extern template class AutomationEventSequencerProcessor<BoolAutomationEventSequencerProcessor, engine::ClipEvent,
                                                        engine::AutomationEvent<bool>>;
extern template class AutomationEventSequencerProcessor<EnumAutomationEventSequencerProcessor, engine::ClipEvent,
                                                        engine::AutomationEvent<int>>;
extern template class AutomationEventSequencerProcessor<TimeSignatureAutomationEventSequencerProcessor,
                                                        engine::ClipEvent,
                                                        engine::AutomationEvent<engine::TimeSignature>>;

} // namespace kst::core
