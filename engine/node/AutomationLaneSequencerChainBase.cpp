/*
 * Holds what lane chains share whatever their value type: handing a delay to each lane, asking
 * whether one is in control, and a factory table through which value nodes get chains without
 * knowing the typed classes.
 */
#include "engine/node/AutomationLaneSequencerChainBase.h"

#include <atomic>

namespace kst::core {

namespace {

// Indexed by kind code; no enumerator has the value 1, so that slot stays unused.
std::atomic<AutomationLaneChainFactory> gChainFactories[AUTOMATION_VALUE_KIND_CODES] = {};

} // namespace

void AutomationLaneSequencerChainBase::setTimeAlignmentDelay(std::int32_t delay) noexcept
{
    mDelay = delay;
    for (std::uint32_t lane = 0; lane < getLaneCount(); ++lane) {
        getInterpolator(lane).timeAlignmentDelay = delay;
    }
}

bool AutomationLaneSequencerChainBase::isAnyLaneInControl() noexcept
{
    for (std::uint32_t lane = 0; lane < getLaneCount(); ++lane) {
        if (isLaneInControl(lane)) {
            return true;
        }
    }
    return false;
}

void installAutomationLaneChainFactory(AutomationValueKind kind, AutomationLaneChainFactory factory) noexcept
{
    // Pairs with the acquire in createAutomationLaneChain.
    gChainFactories[static_cast<std::int32_t>(kind)].store(factory, std::memory_order_release);
}

AutomationLaneSequencerChainBase* createAutomationLaneChain(AutomationValueKind kind)
{
    // Loaded once, so the null test and the call see the same pointer.
    const AutomationLaneChainFactory factory =
        gChainFactories[static_cast<std::int32_t>(kind)].load(std::memory_order_acquire);
    return factory != nullptr ? factory(kind) : nullptr;
}

} // namespace kst::core
