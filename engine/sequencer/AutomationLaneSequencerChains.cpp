/*
 * Builds the lane chain for each of five value kinds and sets the stop values of the float chain's
 * sequencers. A factory constructs the chain, then refresh() creates its sequencers and calls
 * prepareSequencer for each lane, so the chain is handed out ready to be fed.
 */
#include "engine/sequencer/AutomationLaneSequencerChains.h"

#include <memory>

namespace kst::core {

// Allocates 128 * 16 = 2048 value-initialized records up front.
FloatAutomationLaneSequencerChain::FloatAutomationLaneSequencerChain(AutomationValueKind kind)
    : ModulatableAutomationLaneSequencerChain(kind), mSlotTable(SLOTS * RECORDS)
{
}

void FloatAutomationLaneSequencerChain::prepareSequencer(std::uint32_t lane,
                                                         FloatAutomationEventSequencerProcessor& sequencer) noexcept
{
    if (lane != ABSOLUTE_LANE) {
        sequencer.setStopValue(LANE_START_VALUES[lane]);
    }
}

// Lasts only until the next refresh(), which builds new sequencers and puts lanes 1 and 2 back to
// 0.0 and 1.0.
void FloatAutomationLaneSequencerChain::setLaneStartValue(std::uint32_t lane, float value) noexcept
{
    // The range test must come first, as getSequencer indexes its array unchecked; before
    // refresh() the pointer is null.
    if (lane < getLaneCount() && getSequencer(lane) != nullptr) {
        getSequencer(lane)->setStopValue(value);
    }
}

namespace {

template <typename Chain, typename... Arguments>
AutomationLaneSequencerChainBase* newChain(Arguments... arguments)
{
    // refresh() may throw; the chain is owned until it returns.
    auto chain = std::make_unique<Chain>(arguments...);
    chain->refresh();
    // Ownership passes to the caller as a raw pointer.
    return chain.release();
}

} // namespace

void installAutomationLaneChainFactories()
{
    installAutomationLaneChainFactory(AutomationValueKind::DECIMAL, [](AutomationValueKind kind) {
        return newChain<FloatAutomationLaneSequencerChain>(kind);
    });
    installAutomationLaneChainFactory(AutomationValueKind::MIDI_PARAMETER, [](AutomationValueKind kind) {
        return newChain<FloatAutomationLaneSequencerChain>(kind);
    });
    // The kind goes unused from here on: these constructors fix their own, while the float chain
    // serves two kinds.
    installAutomationLaneChainFactory(AutomationValueKind::ENUMERATION, [](AutomationValueKind) {
        return newChain<EnumAutomationLaneSequencerChain>();
    });
    installAutomationLaneChainFactory(AutomationValueKind::BOOLEAN, [](AutomationValueKind) {
        return newChain<BoolAutomationLaneSequencerChain>();
    });
    installAutomationLaneChainFactory(AutomationValueKind::TIME_SIGNATURE, [](AutomationValueKind) {
        return newChain<TimeSignatureAutomationLaneSequencerChain>();
    });
}

} // namespace kst::core
