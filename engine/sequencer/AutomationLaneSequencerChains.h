// engine/sequencer/AutomationLaneSequencerChains.h — the typed chains of automation lanes that value nodes play:
// one automation event sequencer per lane, fed by a clip-event outport of the chain's own, with one interpolator
// per lane and the per-slot tables the lane processing keeps. Decimal and MIDI parameter values have three lanes
// (absolute, then an additive lane that starts at 0.0 and a multiplicative one that starts at 1.0); integer,
// indexed and boolean values one. A chain is never a node of the graph.
//
// Built with all its room on the document thread (the factories installed by installSequencerNodeFactories);
// then used on the audio thread only, by its value node and the lane processing.
#pragma once

#include "engine/sequencer/AutomationEventSequencers.h"
#include "engine/sequencer/FloatAutomationEventSequencerProcessor.h"

#include "engine/node/AutomationLaneSequencerChainBase.h"

#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Outport.h"
#include "engine/graph/ProcessorCreatorSingleton.h"
#include "engine/graph/ProcessorPortLayout.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace kst::core {

/// The lane of an integer, indexed, boolean or time-signature value: the events it holds, and the value it passed
/// on last (after the lane's delay) with the time it did.
template <typename T>
class SimpleAutomationInterpolator : public AutomationInterpolator {
public:
    static constexpr std::uint16_t CAPACITY = 32;

    bool hasOutput() const noexcept override { return events.getCount() != 0; }

    engine::EventBuffer<engine::AutomationEvent<T>> events{CAPACITY};
    /// Whether a value was passed on; the value and its in-block time (24.8) in the block it was.
    bool hasValue = false;
    T value{};
    std::int32_t lastTime = 0;
};

/// The time signature's lane: a stepped value, never interpolated; it starts at the default word from beat 0.
class TimeSignatureAutomationInterpolator final : public SimpleAutomationInterpolator<engine::TimeSignature> {
public:
    TimeSignatureAutomationInterpolator() noexcept { value = engine::TimeSignature::getDefault(); }
};

/// One lane of a decimal value: where its value is and where it ramps. Its active flag (the base's) is the
/// latest event's; its delay the chain's.
class FloatAutomationInterpolator final : public AutomationInterpolator {
public:
    bool hasOutput() const noexcept override { return isRamping(); }
    bool isRamping() const noexcept { return slope != 0.0f; }

    /// The latest event carried a value to reach (not the no-value marker).
    bool hasTarget = false;
    float value = 0.0f;
    /// Change per sample while it ramps, over rampRemaining samples.
    float slope = 0.0f;
    std::int32_t rampRemaining = 0;
    /// The next unread event of the lane's sequencer in this block.
    std::uint16_t readIndex = 0;
};

/// A ring of the lane's delayed entries, each at its absolute sample (the lane's own count of samples): room for
/// SIZE, made with the chain. A full ring takes nothing more and counts what it refused, so an entry not yet due is
/// never written over.
template <typename Entry>
class LaneDelayRing {
public:
    static constexpr std::uint32_t SIZE = 2048;
    static constexpr std::uint32_t MASK = SIZE - 1;

    struct Slot {
        std::int64_t sample;
        Entry entry;
    };

    LaneDelayRing() : mSlots(new Slot[SIZE]) {}

    std::uint32_t size() const noexcept { return mWrite - mRead; }
    bool isFull() const noexcept { return size() == SIZE; }
    /// False, counted, when full.
    bool push(std::int64_t sample, const Entry& entry) noexcept
    {
        if (isFull()) {
            ++mRefused;
            return false;
        }
        mSlots[mWrite++ & MASK] = {sample, entry};
        return true;
    }
    /// The newest entry; the ring is not empty.
    Slot& newest() noexcept { return mSlots[(mWrite - 1u) & MASK]; }
    /// The oldest entry when it is due before sample end; null otherwise.
    const Slot* dueBefore(std::int64_t end) const noexcept
    {
        return mRead != mWrite && mSlots[mRead & MASK].sample < end ? &mSlots[mRead & MASK] : nullptr;
    }
    void pop() noexcept { ++mRead; }
    /// Entries a full ring refused.
    std::uint64_t getRefusedCount() const noexcept { return mRefused; }

private:
    std::unique_ptr<Slot[]> mSlots;
    std::uint32_t mRead = 0;
    std::uint32_t mWrite = 0;
    std::uint64_t mRefused = 0;
};

/// What the rendering of a lane keeps between blocks, besides its interpolators: its output, its delay rings' clock
/// and the samples it still renders after it went quiet.
template <typename OutputEvent>
struct LaneRenderState {
    /// Room of the output: more segments in one block than this are dropped and counted; a delayed segment that
    /// finds it full waits in its ring for the next block.
    static constexpr std::uint16_t OUTPUT_CAPACITY = 512;

    engine::EventBuffer<OutputEvent> output{OUTPUT_CAPACITY};
    LaneDelayRing<OutputEvent> delayedEvents;
    /// The lane's samples rendered before this block: the rings' entries are at samples of this count.
    std::int64_t clock = 0;
    std::int32_t flushRemaining = 0;
};

/// One record of a per-slot table.
struct AutomationSlotRecord {
    double value = 0.0;
    std::uint8_t state = 0;
};
struct BoolAutomationSlotRecord {
    std::int32_t value = 0;
    std::int16_t state = 0;
};

template <typename Chain, typename SequencerProcessor, typename Interpolator, std::uint32_t N>
class AutomationLaneSequencerChain : public AutomationLaneSequencerChainBase {
public:
    /// Clip events each lane's outport holds.
    static constexpr std::uint16_t CLIP_EVENT_CAPACITY = 64;
    /// Port type codes of the sequencers' ports.
    static constexpr std::int32_t CLIP_EVENT_PORT = 22;

    std::uint32_t getLaneCount() const noexcept override { return N; }
    AutomationInterpolator& getInterpolator(std::uint32_t lane) noexcept override { return mInterpolators[lane]; }
    Interpolator& getTypedInterpolator(std::uint32_t lane) noexcept { return mInterpolators[lane]; }
    const engine::EventBufferBase* getLaneOutput(std::uint32_t lane) const noexcept override
    {
        const engine::Outport* output = lane < N && mSequencers[lane] ? mSequencers[lane]->getOutport(0) : nullptr;
        return output != nullptr ? static_cast<const engine::EventBufferBase*>(output->findBuffer()) : nullptr;
    }
    /// Null before refresh.
    SequencerProcessor* getSequencer(std::uint32_t lane) const noexcept { return mSequencers[lane].get(); }
    engine::EventOutport* getClipEventOutport(std::uint32_t lane) const noexcept override
    {
        return lane < N ? mClipOutports[lane].get() : nullptr;
    }

    void leaveTimelines() noexcept override
    {
        for (const std::unique_ptr<SequencerProcessor>& sequencer : mSequencers) {
            if (sequencer != nullptr) {
                sequencer->leaveTimeline();
            }
        }
    }

    /// Builds every lane anew: a sequencer from its creator (the chain's start value given), fed by a new
    /// clip-event outport, its process function chosen. Document thread, or before the chain is handed over.
    void refresh() override
    {
        const engine::ProcessorPortLayout layout{0, {CLIP_EVENT_PORT}, {Chain::SEQUENCER_OUTPUT_PORT}};
        for (std::uint32_t lane = 0; lane < N; ++lane) {
            std::unique_ptr<SequencerProcessor> sequencer(static_cast<SequencerProcessor*>(
                engine::ProcessorCreatorSingleton<SequencerProcessor>::instance().create(layout)));
            static_cast<Chain*>(this)->prepareSequencer(lane, *sequencer);
            auto outport = std::make_unique<engine::EventOutport>(
                engine::createEventBuffer(CLIP_EVENT_PORT, CLIP_EVENT_CAPACITY));
            sequencer->connectInport(0, outport.get());
            sequencer->refreshProcessFunc();
            mSequencers[lane] = std::move(sequencer);
            mClipOutports[lane] = std::move(outport);
        }
    }

protected:
    explicit AutomationLaneSequencerChain(AutomationValueKind kind) noexcept : AutomationLaneSequencerChainBase(kind)
    {
    }

private:
    std::unique_ptr<SequencerProcessor> mSequencers[N];
    std::unique_ptr<engine::EventOutport> mClipOutports[N];
    Interpolator mInterpolators[N];
};

/// One lane of a discrete value and its per-slot table.
template <typename T, typename Chain, typename SequencerProcessor, typename SlotRecord, std::uint32_t RECORDS,
          typename Interpolator = SimpleAutomationInterpolator<T>>
class NonModulatableAutomationLaneSequencerChain
    : public AutomationLaneSequencerChain<Chain, SequencerProcessor, Interpolator, 1> {
public:
    using Value = T;
    static constexpr std::uint32_t SLOTS = 128;
    static constexpr std::int32_t TABLE_MARKER = 256;

    void prepareSequencer(std::uint32_t, SequencerProcessor&) noexcept {}

    std::vector<SlotRecord>& getSlotTable() noexcept { return mSlotTable; }
    std::int32_t getTableMarker() const noexcept { return mTableMarker; }
    /// The lane's output and what its rendering keeps.
    LaneRenderState<engine::AutomationEvent<T>>& getRenderState() noexcept { return mRender; }
    engine::EventBuffer<engine::AutomationEvent<T>>& getOutput() noexcept { return mRender.output; }

protected:
    explicit NonModulatableAutomationLaneSequencerChain(AutomationValueKind kind)
        : AutomationLaneSequencerChain<Chain, SequencerProcessor, Interpolator, 1>(kind),
          mSlotTable(SLOTS * RECORDS)
    {
    }

private:
    std::vector<SlotRecord> mSlotTable;
    std::int32_t mTableMarker = TABLE_MARKER;
    LaneRenderState<engine::AutomationEvent<T>> mRender;
};

class EnumAutomationLaneSequencerChain final
    : public NonModulatableAutomationLaneSequencerChain<int, EnumAutomationLaneSequencerChain,
                                                        EnumAutomationEventSequencerProcessor, AutomationSlotRecord,
                                                        16> {
public:
    static constexpr std::int32_t SEQUENCER_OUTPUT_PORT = 18;
    EnumAutomationLaneSequencerChain() : NonModulatableAutomationLaneSequencerChain(AutomationValueKind::ENUMERATION)
    {
    }
};

class BoolAutomationLaneSequencerChain final
    : public NonModulatableAutomationLaneSequencerChain<bool, BoolAutomationLaneSequencerChain,
                                                        BoolAutomationEventSequencerProcessor,
                                                        BoolAutomationSlotRecord, 8> {
public:
    static constexpr std::int32_t SEQUENCER_OUTPUT_PORT = 19;
    BoolAutomationLaneSequencerChain() : NonModulatableAutomationLaneSequencerChain(AutomationValueKind::BOOLEAN) {}
};

/// The time signature's one lane (kind 5), which its value node plays into the transport's time signature.
class TimeSignatureAutomationLaneSequencerChain final
    : public NonModulatableAutomationLaneSequencerChain<engine::TimeSignature, TimeSignatureAutomationLaneSequencerChain,
                                                        TimeSignatureAutomationEventSequencerProcessor,
                                                        AutomationSlotRecord, 0, TimeSignatureAutomationInterpolator> {
public:
    /// The time-signature automation events' port type code.
    static constexpr std::int32_t SEQUENCER_OUTPUT_PORT = 29;
    TimeSignatureAutomationLaneSequencerChain()
        : NonModulatableAutomationLaneSequencerChain(AutomationValueKind::TIME_SIGNATURE)
    {
    }
};

/// The absolute, additive and multiplicative lanes of a decimal or MIDI parameter value.
template <typename Chain, typename SequencerProcessor, typename Interpolator>
class ModulatableAutomationLaneSequencerChain
    : public AutomationLaneSequencerChain<Chain, SequencerProcessor, Interpolator, 3> {
protected:
    using AutomationLaneSequencerChain<Chain, SequencerProcessor, Interpolator, 3>::AutomationLaneSequencerChain;
};

class FloatAutomationLaneSequencerChain final
    : public ModulatableAutomationLaneSequencerChain<FloatAutomationLaneSequencerChain,
                                                     FloatAutomationEventSequencerProcessor,
                                                     FloatAutomationInterpolator> {
public:
    using Value = float;
    static constexpr std::int32_t SEQUENCER_OUTPUT_PORT = 17;
    /// A block-end value waiting out the lane's delay.
    struct DelayedValue {
        float base;
        float combined;
    };
    static constexpr std::uint32_t SLOTS = 128;
    static constexpr std::uint32_t RECORDS = 16;
    /// The start values of the additive and multiplicative lanes.
    static constexpr float LANE_START_VALUES[3] = {0.0f, 0.0f, 1.0f};

    /// kind: DECIMAL or MIDI_PARAMETER.
    explicit FloatAutomationLaneSequencerChain(AutomationValueKind kind);

    /// Lanes 1 and 2 stop at their start values; lane 0 has none.
    void prepareSequencer(std::uint32_t lane, FloatAutomationEventSequencerProcessor& sequencer) noexcept;
    /// A MIDI parameter's pitch bend and switch controllers start lane 0 at 0.
    void setLaneStartValue(std::uint32_t lane, float value) noexcept override;

    std::vector<AutomationSlotRecord>& getSlotTable() noexcept { return mSlotTable; }
    std::uint8_t getFlag(std::uint32_t index) const noexcept { return mFlags[index]; }

    /// The lane's output (the combined value's segments) and what its rendering keeps.
    LaneRenderState<engine::InterpolatedAutomationEvent<float>>& getRenderState() noexcept { return mRender; }
    engine::EventBuffer<engine::InterpolatedAutomationEvent<float>>& getOutput() noexcept { return mRender.output; }
    /// The block-end base and combined values waiting out the delay, and the last ones that came out of it.
    LaneDelayRing<DelayedValue>& getDelayedValues() noexcept { return mDelayedValues; }
    DelayedValue& getDelayedValue() noexcept { return mDelayedValue; }

private:
    LaneRenderState<engine::InterpolatedAutomationEvent<float>> mRender;
    LaneDelayRing<DelayedValue> mDelayedValues;
    DelayedValue mDelayedValue{0.0f, 0.0f};
    std::vector<AutomationSlotRecord> mSlotTable;
    std::uint8_t mFlags[4] = {0, 0, 0, 1};
};

/// Installs the chain factory of each value kind. installSequencerNodeFactories calls it.
void installAutomationLaneChainFactories();

} // namespace kst::core
