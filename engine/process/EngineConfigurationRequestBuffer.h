// engine/process/EngineConfigurationRequestBuffer.h — the relative adjustments of hardware controls that the
// configuration's tick collects for the front end. Adjustments of one control in one direction add up, so the
// front end hears one "adjusted_from_engine" per run of them, sent just before the client's next request.
#pragma once

#include "engine/model/engine_configuration/RelativeHardwareControl.h"

#include "orrery/client/CustomBuffer.h"

#include "base/core/Object.h"

#include <utility>
#include <vector>

namespace kst::engine_configuration {

/// Document thread only (filled by the tick, flushed by the client under its lock). The configuration holds it;
/// when it goes, it leaves its client.
class EngineConfigurationRequestBuffer : public orrery::client::CustomBuffer {
public:
    using CustomBuffer::CustomBuffer;

    /// Adds amount to the control's latest pending adjustment when both go the same way (above 0, or not above
    /// 0), else appends it.
    void add(RelativeHardwareControl& control, double amount);
    /// "adjusted_from_engine" for each pending adjustment, in order; then none is pending.
    void flush() override;

    const std::vector<std::pair<base::core::SmartPtr<RelativeHardwareControl>, double>>& getPending() const noexcept
    {
        return mPending;
    }

private:
    std::vector<std::pair<base::core::SmartPtr<RelativeHardwareControl>, double>> mPending;
};

} // namespace kst::engine_configuration
