// engine/control/IntegerValueAtomNodes.h — the nodes of whole-number values: a number within [min, max]
// (IntegerValueAtomNode) and a choice from a list (IndexedValueAtomNode, which holds the chosen item's index and
// outputs its id). Both write integer events on a discrete-parameter outport, an event only where the output
// changes, after the value the stream held before the block at its head. They follow the document, the
// enumeration automation lane, the controller's values and steps, an event inport, and device modulation to the
// nearest whole value.
//
// A value with no output (an index with no item: -1 for an id not in the list, or one past a list an edit
// shortened) emits nothing and the stream keeps its last id; an empty list emits nothing at all and ignores steps
// and modulation.
//
// Built on the document thread from its atom (refresh reads the range or the items); audio thread once in the
// graph, as every value node.
#pragma once

#include "engine/control/DiscreteParameterStream.h"
#include "engine/control/ValueAtomNodeWithAutomation.h"

#include "engine/dsp/AudioBuffer.h"

#include "engine/graph/Context.h"
#include "engine/graph/EventBuffer.h"
#include "engine/graph/EventRecords.h"
#include "engine/graph/Inport.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace kst::core {

class IndexedValueAtom;
class IntegerValueAtom;

class alignas(64) AbstractIntegerValueAtomNode
    : public ValueAtomNodeWithDiscreteAutomation<AbstractIntegerValueAtomNode, int> {
public:
    ~AbstractIntegerValueAtomNode() override;

    engine::Outport* getOutport(std::uint32_t index) override;
    std::uint32_t getNumOutports() const override { return 1; }
    /// The described kind where the document lists the port; else the node's own integer stream's, as the node
    /// has that outport whatever the document lists.
    std::uint32_t getOutportKind(std::uint32_t index) const override;
    /// Inport 0 reads integer events (values, not outputs); a null outport disconnects it.
    void connectInport(std::uint32_t index, const engine::Outport* outport) override;
    engine::DiscreteParameterOutport& getEventOutport() noexcept { return mStream.getOutport(); }

    std::int32_t getMinimum() const noexcept { return mMinimum; }
    std::int32_t getMaximum() const noexcept { return mMaximum; }
    /// Whether any value has an output: false for an empty item list only.
    bool hasValues() const noexcept { return mMaximum >= mMinimum; }
    std::int32_t getLastEmitted() const noexcept { return mLastEmitted; }
    /// What the stream carries for value: the value itself, or the id of the item at that index; none without.
    std::optional<std::int32_t> outputOf(std::int32_t value) const noexcept
    {
        if (!mIndexed) {
            return value;
        }
        if (value < 0 || static_cast<std::size_t>(value) >= mItemIds.size()) {
            return std::nullopt;
        }
        return mItemIds[static_cast<std::size_t>(value)];
    }

    /// The value whose output is output: itself, or the index of the first item with that id; none for an id no
    /// item has.
    std::optional<std::int32_t> valueOfOutput(std::int32_t output) const noexcept
    {
        if (!mIndexed) {
            return output;
        }
        const auto at = std::find(mItemIds.begin(), mItemIds.end(), output);
        if (at == mItemIds.end()) {
            return std::nullopt;
        }
        return static_cast<std::int32_t>(at - mItemIds.begin());
    }

    void resetLastValue() noexcept override { setLastAutomationValue(mResetMarker); }
    void adjustByStepsFromUserInput(std::int32_t steps, EngineObjectNode* source, std::int32_t time) override;
    /// current + steps, kept between the steps at the mapping's limits low and high (0..1 of the range), even when
    /// the current value lies outside them; recorded as user input.
    void adjustBySteps(std::int32_t steps, EngineObjectNode* source, std::int32_t time, double low,
                       double high) noexcept override;
    void setValueFromUserInput(EngineObjectNode* source, std::int32_t time, double normalizedValue) override;

    /// The start test: automation has not reported the last value yet.
    bool hasPendingStartOutput() const noexcept { return getLastValue() != getLastAutomationValue(); }

    /// A voice's processor takes the node's stream and mappings.
    void attachProcessor(engine::Processor* processor) override;

    void processPlain(const engine::Context* context);
    void processMonophonicModulation(const engine::Context* context);
    void processPolyphonicModulation(const engine::Context* context);
    /// The modulated block with modulation already summed: frames values, or one when constant. The mappings'
    /// kernels feed it; tests drive it with their own values.
    void processModulatedBlock(const engine::Context& context, const float* modulation, bool constant) noexcept;

protected:
    /// resetMarker: what resetLastValue gives the last automation value; indexed: the output is an item's id.
    /// Throws std::bad_alloc.
    AbstractIntegerValueAtomNode(ValueAtom& atom, std::int32_t resetMarker, bool indexed);

    /// The range, then the stream reset to value: set as the engine's own, the carried head, value at its head.
    void resetTo(std::int32_t minimum, std::int32_t maximum, std::int32_t value) noexcept;
    /// The stream's last output stays the emit test's; the value it came from is no longer known.
    void forgetLastEmittedValue() noexcept { mLastEmitted = std::numeric_limits<std::int32_t>::min(); }
    void setRange(std::int32_t minimum, std::int32_t maximum) noexcept
    {
        mMinimum = minimum;
        mMaximum = maximum;
    }

private:
    using InputEvents = engine::EventBuffer<engine::AutomationEvent<int>>;

    const InputEvents* eventsToPlay() const noexcept;
    void takeEventInput() noexcept;
    /// Appends value's output unless it repeats the stream's last output; a value without output adds nothing.
    void emit(std::int32_t time, std::int32_t value) noexcept;
    /// The step at limit (0..1 of the range) within [min, max].
    std::int32_t stepAt(double limit, std::int32_t otherwise) const noexcept;
    void finishBlock(bool mayPark) noexcept;

    DiscreteParameterStream<engine::IntEvent> mStream;
    engine::DiscreteParameterInport mInport;
    ModulationBuffer mModulation;   // one channel of the largest block
    std::int32_t mLastEmitted;
    std::int32_t mLastOutput;
    std::int32_t mMinimum = 0;
    std::int32_t mMaximum = 0;
    const std::int32_t mResetMarker;
    const bool mIndexed;

protected:
    /// A choice's item ids in item order; empty for a number.
    std::vector<std::int32_t> mItemIds;
};

class alignas(64) IntegerValueAtomNode final : public AbstractIntegerValueAtomNode {
public:
    static constexpr std::int32_t RESET_MARKER = -42;

    explicit IntegerValueAtomNode(IntegerValueAtom& atom);

    /// The value type's range (a maximum below the minimum taken as the minimum alone), then the atom's value.
    void refresh() override;
};

class alignas(64) IndexedValueAtomNode final : public AbstractIntegerValueAtomNode {
public:
    /// Message 21: the item count (int32), the ids (an ItemIdList the node exchanges its own for, so that the old
    /// ids leave with the record) and the index of the stored value's item (int32, -1 for none).
    static constexpr std::uint32_t ITEM_IDS_MESSAGE = 21;

    explicit IndexedValueAtomNode(IndexedValueAtom& atom);

    /// The items of the value type, then the index of the atom's value (-1 when no item has it).
    void refresh() override;
    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    const std::vector<std::int32_t>& getItemIds() const noexcept { return mItemIds; }

private:
    /// The range of the items held.
    void takeItemRange() noexcept;
};

/// Installs the nodes of the boolean, integer and indexed value atoms and their voices' processors. Start-up,
/// document thread.
void installDiscreteValueNodeFactories();

} // namespace kst::core
