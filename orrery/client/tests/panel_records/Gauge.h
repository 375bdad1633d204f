// orrery/client/tests/panel_records/Gauge.h — a record that its test installs, whose after-read hook refuses a
// negative reading: what the hook throws must fail the read.
#pragma once

#include "orrery/client/tests/panel/GaugeBase.h"

#include "base/core/Exception.h"

namespace orrery::client::panel {

class Gauge final : public GaugeBase {
public:
    using GaugeBase::GaugeBase;

    void onRead() override
    {
        if (getReading() < 0.0) {
            throw base::core::RuntimeException(base::core::String("A gauge cannot read below zero"));
        }
    }
};

} // namespace orrery::client::panel
