#include "engine/process/EngineConfigurationRequestBuffer.h"

namespace kst::engine_configuration {

void EngineConfigurationRequestBuffer::add(RelativeHardwareControl& control, double amount)
{
    for (auto pending = mPending.rbegin(); pending != mPending.rend(); ++pending) {
        if (pending->first.get() == &control) {
            if ((pending->second > 0.0) == (amount > 0.0)) {
                pending->second += amount;
                return;
            }
            break;
        }
    }
    mPending.emplace_back(base::core::SmartPtr<RelativeHardwareControl>(&control), amount);
}

void EngineConfigurationRequestBuffer::flush()
{
    // Taken first: an operation that records a change must not find the list it is being sent from.
    const auto pending = std::move(mPending);
    mPending.clear();
    for (const auto& [control, amount] : pending) {
        control->adjustedFromEngine(amount);
    }
}

} // namespace kst::engine_configuration
