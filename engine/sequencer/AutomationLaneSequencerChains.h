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

/// The lane of an integer, indexed or boolean value: the events it holds for the lane processing.
template <typename T>
class SimpleAutomationInterpolator final : public AutomationInterpolator {
public:
    static constexpr std::uint16_t CAPACITY = 32;

    bool hasOutput() const noexcept override { return events.getCount() != 0; }

    engine::EventBuffer<engine::AutomationEvent<T>> events{CAPACITY};
};

/// The lane of a decimal value: non-zero step while it interpolates.
class FloatAutomationInterpolator final : public AutomationInterpolator {
public:
    bool hasOutput() const noexcept override { return step != 0.0f; }

    double position = 0.0;
    float step = 0.0f;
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
template <typename T, typename Chain, typename SequencerProcessor, typename SlotRecord, std::uint32_t RECORDS>
class NonModulatableAutomationLaneSequencerChain
    : public AutomationLaneSequencerChain<Chain, SequencerProcessor, SimpleAutomationInterpolator<T>, 1> {
public:
    static constexpr std::uint32_t SLOTS = 128;
    static constexpr std::int32_t TABLE_MARKER = 256;

    void prepareSequencer(std::uint32_t, SequencerProcessor&) noexcept {}

    std::vector<SlotRecord>& getSlotTable() noexcept { return mSlotTable; }
    std::int32_t getTableMarker() const noexcept { return mTableMarker; }

protected:
    explicit NonModulatableAutomationLaneSequencerChain(AutomationValueKind kind)
        : AutomationLaneSequencerChain<Chain, SequencerProcessor, SimpleAutomationInterpolator<T>, 1>(kind),
          mSlotTable(SLOTS * RECORDS)
    {
    }

private:
    std::vector<SlotRecord> mSlotTable;
    std::int32_t mTableMarker = TABLE_MARKER;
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
    static constexpr std::int32_t SEQUENCER_OUTPUT_PORT = 17;
    static constexpr std::uint16_t EVENT_CAPACITY = 32;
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

    engine::EventBuffer<engine::InterpolatedAutomationEvent<float>>& getEvents() noexcept { return mEvents; }
    std::vector<AutomationSlotRecord>& getSlotTable() noexcept { return mSlotTable; }
    std::uint8_t getFlag(std::uint32_t index) const noexcept { return mFlags[index]; }

private:
    engine::EventBuffer<engine::InterpolatedAutomationEvent<float>> mEvents{EVENT_CAPACITY};
    std::vector<AutomationSlotRecord> mSlotTable;
    std::uint8_t mFlags[4] = {0, 0, 0, 1};
};

/// Installs the chain factory of each value kind. installSequencerNodeFactories calls it.
void installAutomationLaneChainFactories();

} // namespace kst::core
